#include "tests/support/ArchiveBuilder.h"

#include <stdexcept>
#include <sys/stat.h>
#include <zip.h>

namespace {

constexpr zip_uint32_t DosArchiveAttribute = 0x20;

void Check(bool ok, zip_t* archive)
{
    if (!ok)
        throw std::runtime_error(zip_error_strerror(zip_get_error(archive)));
}

void SetUnixMode(zip_t* archive, zip_int64_t index, unsigned mode)
{
    Check(zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, mode << 16) == 0, archive);
}

} // namespace

TArchiveBuilder::TArchiveBuilder(const std::string& path)
{
    int error = 0;
    archive_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive_)
        throw std::runtime_error("cannot create " + path);
}

TArchiveBuilder::~TArchiveBuilder()
{
    if (archive_)
        zip_discard(archive_);
}

long long TArchiveBuilder::Add(const std::string& name, const std::string& data)
{
    const std::string& kept = data_.emplace_back(data);
    zip_source_t* source = zip_source_buffer(archive_, kept.data(), kept.size(), 0);
    Check(source != nullptr, archive_);
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0)
        zip_source_free(source);
    Check(index >= 0, archive_);
    return index;
}

TArchiveBuilder& TArchiveBuilder::File(const std::string& name, const std::string& data, std::optional<unsigned> mode)
{
    const zip_int64_t index = Add(name, data);
    if (mode)
        SetUnixMode(archive_, index, S_IFREG | *mode);
    else
        Check(zip_file_set_external_attributes(archive_, index, 0, ZIP_OPSYS_DOS, DosArchiveAttribute) == 0,
              archive_);
    return *this;
}

TArchiveBuilder& TArchiveBuilder::StoredFile(const std::string& name, const std::string& data)
{
    const zip_int64_t index = Add(name, data);
    Check(zip_set_file_compression(archive_, index, ZIP_CM_STORE, 0) == 0, archive_);
    return *this;
}

TArchiveBuilder& TArchiveBuilder::Folder(const std::string& name)
{
    Check(zip_dir_add(archive_, name.c_str(), ZIP_FL_ENC_UTF_8) >= 0, archive_);
    return *this;
}

TArchiveBuilder& TArchiveBuilder::Symlink(const std::string& name, const std::string& target)
{
    SetUnixMode(archive_, Add(name, target), S_IFLNK | 0777);
    return *this;
}

void TArchiveBuilder::Write()
{
    Check(zip_close(archive_) == 0, archive_);
    archive_ = nullptr;
}
