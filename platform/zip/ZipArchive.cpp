#include "platform/zip/ZipArchive.h"
#include "platform/framework/Dispatch.h"
#include "platform/framework/ShownPath.h"
#include "platform/zip/ZipError.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <zip.h>

namespace platform {
namespace {

[[noreturn]] void ThrowEntryError(const std::string& name, zip_error_t* error)
{
    throw EZipError("entry \"" + ShownName(name) + "\": " + zip_error_strerror(error));
}

// libzip's consistency check refuses a name given twice without saying
// which; a second look without the check finds it.
std::string RepeatedName(const std::string& fileName)
{
    int error = 0;
    const std::unique_ptr<zip_t, decltype(&zip_discard)> archive(zip_open(fileName.c_str(), ZIP_RDONLY, &error),
                                                                 zip_discard);
    if (!archive)
        return {};
    std::set<std::string> names;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(index), 0);
        if (name && !names.insert(name).second)
            return name;
    }
    return {};
}

} // namespace

TZipArchive::TZipArchive(const std::string& fileName)
{
    // Opening through a source keeps the system's reason when the file cannot be read.
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_file_create(fileName.c_str(), 0, -1, &error);
    if (source)
        archive_ = zip_open_from_source(source, ZIP_CHECKCONS | ZIP_RDONLY, &error);
    if (!archive_) {
        zip_source_free(source);
        std::string message = zip_error_strerror(&error);
        const std::string repeated = zip_error_code_zip(&error) == ZIP_ER_EXISTS ? RepeatedName(fileName) : "";
        if (!repeated.empty())
            message = "the archive holds \"" + ShownName(repeated) + "\" twice";
        zip_error_fini(&error);
        throw EZipError(message);
    }
    zip_error_fini(&error);
}

TZipArchive::~TZipArchive()
{
    zip_discard(archive_);
}

std::vector<TZipEntry> TZipArchive::Entries() const
{
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    std::vector<TZipEntry> entries;
    entries.reserve(static_cast<size_t>(count));
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        // Names not marked as UTF-8, in a header or a Unicode Path field, are
        // code page 437, as the format says and Windows' Explorer shows them.
        const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_STRICT);
        // Code page 437 shows control bytes as symbols; keep them as they are for the name check.
        const char* raw = zip_get_name(archive_, index, ZIP_FL_ENC_RAW);
        if (raw && std::any_of(raw, raw + std::strlen(raw), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
            name = raw;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_stat_t stat;
        if (!name || zip_file_get_external_attributes(archive_, index, 0, &system, &attributes) != 0 ||
            zip_stat_index(archive_, index, 0, &stat) != 0)
            throw EZipError(zip_error_strerror(zip_get_error(archive_)));
        TZipEntry entry{{name, stat.size, stat.comp_size, stat.crc}, std::nullopt, false, index};
        const unsigned unixMode = attributes >> 16;
        if (system == ZIP_OPSYS_UNIX && unixMode != 0) {
            // The file type bits of a Unix mode, as zip archives store them.
            constexpr unsigned TypeBits = 0170000, SymbolicLinkType = 0120000;
            entry.SymbolicLink = (unixMode & TypeBits) == SymbolicLinkType;
            // Permission bits only: set-user-ID and the like never come from a download.
            entry.Mode = unixMode & 0777;
        }
        entries.push_back(std::move(entry));
        ProcessMessagesPaced();
    }
    return entries;
}

TZipEntryReader::TZipEntryReader(TZipArchive& archive, const TZipEntry& entry)
    : name_(entry.Name), declared_(entry.Size)
{
    file_ = zip_fopen_index(archive.archive_, entry.Index, 0);
    if (!file_)
        ThrowEntryError(name_, zip_get_error(archive.archive_));
}

TZipEntryReader::~TZipEntryReader()
{
    zip_fclose(file_);
}

size_t TZipEntryReader::Read(char* data, size_t count)
{
    // Asking for one byte past the declared end shows whether there is more.
    const uint64_t left = declared_ - read_;
    const uint64_t wanted = left < count ? left + 1 : count;
    const zip_int64_t got = zip_fread(file_, data, wanted);
    if (got < 0)
        ThrowEntryError(name_, zip_file_get_error(file_));
    read_ += static_cast<uint64_t>(got);
    if (read_ > declared_)
        throw EZipError("entry \"" + ShownName(name_) + "\" holds more data than the " + std::to_string(declared_) +
                        " bytes it declares");
    return static_cast<size_t>(got);
}

} // namespace platform
