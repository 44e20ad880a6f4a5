#include "platform/zip/ZipArchive.h"
#include "platform/framework/Dispatch.h"
#include "platform/framework/ShownPath.h"
#include "platform/zip/CentralDirectory.h"
#include "platform/zip/EntryData.h"
#include "platform/zip/HeaderCheck.h"
#include "platform/zip/Inflate64.h"
#include "platform/zip/ZipError.h"

#include <memory>
#include <set>
#include <zip.h>

namespace platform {
namespace {

[[noreturn]] void ThrowEntryError(const std::string& name, zip_error_t* error)
{
    throw EZipError("entry \"" + ShownName(name) + "\": " + zip_error_strerror(error));
}

constexpr size_t StoredPiece = 64 * 1024;

// A name the archive gives twice; empty for none.
std::string RepeatedName(zip_t* archive)
{
    std::set<std::string> names;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(index), 0);
        if (name && !names.insert(name).second)
            return name;
    }
    return {};
}

// libzip's consistency check refuses a name given twice without saying
// which; a second look without the check finds it.
std::string RepeatedName(const std::string& fileName)
{
    int error = 0;
    const std::unique_ptr<zip_t, decltype(&zip_discard)> archive(zip_open(fileName.c_str(), ZIP_RDONLY, &error),
                                                                 zip_discard);
    return archive ? RepeatedName(archive.get()) : std::string();
}

// Reads an archive's bytes through its source, opened once more: a source
// that can seek is read beside the archive's own reads, which seek first.
class TSourceReader {
public:
    explicit TSourceReader(zip_source_t* source) : source_(zip_source_open(source) == 0 ? source : nullptr) {}
    ~TSourceReader()
    {
        if (source_)
            zip_source_close(source_);
    }
    TSourceReader(const TSourceReader&) = delete;
    TSourceReader& operator=(const TSourceReader&) = delete;

    // 0 when it cannot be told.
    uint64_t Size()
    {
        zip_stat_t stat;
        zip_stat_init(&stat);
        return source_ && zip_source_stat(source_, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
    }
    bool Read(uint64_t offset, char* data, size_t count)
    {
        if (!source_ || offset > ZIP_INT64_MAX ||
            zip_source_seek(source_, static_cast<zip_int64_t>(offset), SEEK_SET) != 0)
            return false;
        while (count > 0) {
            const zip_int64_t got = zip_source_read(source_, data, count);
            if (got <= 0)
                return false;
            data += got;
            count -= static_cast<size_t>(got);
        }
        return true;
    }

private:
    zip_source_t* source_;
};

// Whether the archive's local headers agree with its central directory as
// the zip format allows.
bool HeadersAgree(zip_t* archive, zip_source_t* source)
{
    std::vector<TDeclaredEntry> listed;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        const char* name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
        zip_stat_t stat;
        if (!name || zip_stat_index(archive, index, 0, &stat) != 0)
            return false;
        listed.push_back({name, stat.size, stat.comp_size, stat.crc});
    }
    TSourceReader reader(source);
    const auto read = [&reader](uint64_t offset, char* data, size_t size) { return reader.Read(offset, data, size); };
    return LocalHeadersAgree(read, reader.Size(), listed);
}

// libzip's consistency check wants a local header followed by a data
// descriptor to give its CRC and sizes all or leave them all 0, and its
// version needed to extract to be no higher than its record's. Info-ZIP's
// zip with -fd or writing to a pipe, bsdtar, and zip -fz write their headers
// otherwise, and every other reader takes their archives: such an archive is
// opened from `source` without that check once its headers agree as the zip
// format allows. Without the check libzip takes a name given twice, which
// `repeated` then names. Once opened, the archive holds the source, as after
// an open with the check; none opened, the source stays the caller's.
zip_t* OpenAsTheFormatAllows(zip_source_t* source, std::string& repeated)
{
    // Discarding an archive frees its source.
    zip_source_keep(source);
    zip_error_t error;
    zip_error_init(&error);
    std::unique_ptr<zip_t, decltype(&zip_discard)> archive(zip_open_from_source(source, ZIP_RDONLY, &error),
                                                           zip_discard);
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(source);
        return nullptr;
    }
    if (!HeadersAgree(archive.get(), source) || !(repeated = RepeatedName(archive.get())).empty())
        return nullptr;
    zip_source_free(source);
    return archive.release();
}

} // namespace

void RefuseUnreadable(const TZipEntry& entry)
{
    if (entry.Encrypted)
        ThrowDataFault(entry.Name, TDataFault::Encrypted);
    if (!TEntryData::Supported(entry.Method))
        ThrowDataFault(entry.Name, TDataFault::Method);
}

TZipArchive::TZipArchive(const std::string& fileName)
{
    // Opening through a source keeps the system's reason when the file cannot be read.
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_file_create(fileName.c_str(), 0, -1, &error);
    if (source)
        archive_ = zip_open_from_source(source, ZIP_CHECKCONS | ZIP_RDONLY, &error);
    std::string repeated;
    if (!archive_ && source && zip_error_code_zip(&error) == ZIP_ER_INCONS)
        archive_ = OpenAsTheFormatAllows(source, repeated);
    if (archive_) {
        zip_source_keep(source);
        source_ = source;
    }
    if (!archive_) {
        zip_source_free(source);
        std::string message = zip_error_strerror(&error);
        if (zip_error_code_zip(&error) == ZIP_ER_EXISTS)
            repeated = RepeatedName(fileName);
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
    zip_source_free(source_);
}

std::vector<TZipEntry> TZipArchive::Entries() const
{
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    std::vector<TZipEntry> entries;
    entries.reserve(static_cast<size_t>(count));
    TCentralRecords records(source_, static_cast<uint64_t>(count));
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_stat_t stat;
        if (zip_file_get_external_attributes(archive_, index, 0, &system, &attributes) != 0 ||
            zip_stat_index(archive_, index, 0, &stat) != 0)
            throw EZipError(zip_error_strerror(zip_get_error(archive_)));
        const TStoredRecord record = records.Next();
        // The same record as libzip's, or the names would belong to other data.
        if (record.Crc != stat.crc)
            throw EZipError("the archive's central directory cannot be read");
        TDecodedName name = DecodedEntryName(record.Name, record.Flags, record.Extra);
        // Bit 0 of the flags: the entry is encrypted.
        TZipEntry entry{{std::move(name.Name), stat.size, stat.comp_size, stat.crc}, std::nullopt, false,
                        (record.Flags & 1) != 0, name.Form, record.Method, index};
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

std::vector<uint64_t> TZipArchive::HeaderOffsets() const
{
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    std::vector<uint64_t> offsets;
    offsets.reserve(static_cast<size_t>(count));
    TCentralRecords records(source_, static_cast<uint64_t>(count));
    for (zip_int64_t index = 0; index < count; ++index) {
        const TStoredRecord record = records.Next();
        if (!record.HeaderOffset)
            throw EZipError("the archive's central directory cannot be read");
        offsets.push_back(*record.HeaderOffset);
        ProcessMessagesPaced();
    }
    return offsets;
}

TZipEntryReader::TZipEntryReader(TZipArchive& archive, const TZipEntry& entry)
    : name_(entry.Name), declared_(entry.Size), declaredCrc_(entry.Crc)
{
    // An encrypted entry goes to libzip too, which asks for the password.
    zip_stat_t stat;
    const bool deflate64 = zip_stat_index(archive.archive_, entry.Index, 0, &stat) == 0 &&
                           (stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method == ZIP_CM_DEFLATE64 &&
                           (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method == ZIP_EM_NONE;
    file_ = zip_fopen_index(archive.archive_, entry.Index, deflate64 ? ZIP_FL_COMPRESSED : 0);
    if (!file_)
        ThrowEntryError(name_, zip_get_error(archive.archive_));
    if (deflate64) {
        inflater_ = std::make_unique<TInflate64>();
        stored_.resize(StoredPiece);
    }
}

TZipEntryReader::~TZipEntryReader()
{
    zip_fclose(file_);
}

size_t TZipEntryReader::Read(char* data, size_t count)
{
    if (inflater_)
        return ReadInflated(data, count);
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

size_t TZipEntryReader::ReadInflated(char* data, size_t count)
{
    // As for the other methods, one byte past the declared end shows whether there is more.
    const uint64_t left = declared_ - read_;
    const size_t wanted = left < count ? static_cast<size_t>(left + 1) : count;
    for (;;) {
        if (storedLeft_ == 0) {
            const zip_int64_t got = zip_fread(file_, stored_.data(), stored_.size());
            if (got < 0)
                ThrowEntryError(name_, zip_file_get_error(file_));
            storedAt_ = 0;
            storedLeft_ = static_cast<size_t>(got);
        }
        const uint8_t* in = reinterpret_cast<const uint8_t*>(stored_.data()) + storedAt_;
        size_t inLeft = storedLeft_;
        size_t produced = 0;
        const TInflate64::TStatus status =
            inflater_->Inflate(in, inLeft, reinterpret_cast<uint8_t*>(data), wanted, produced);
        storedAt_ += storedLeft_ - inLeft;
        const bool starved = storedLeft_ == 0 && produced == 0;
        storedLeft_ = inLeft;
        if (status == TInflate64::TStatus::Damaged || (status == TInflate64::TStatus::More && starved))
            ThrowDataFault(name_, TDataFault::Invalid);
        read_ += produced;
        crc_ = Crc32(crc_, data, produced);
        if (read_ > declared_)
            throw EZipError("entry \"" + ShownName(name_) + "\" holds more data than the " + std::to_string(declared_) +
                            " bytes it declares");
        if (produced > 0)
            return produced;
        if (status == TInflate64::TStatus::End) {
            // What libzip checks at the end of the other methods' data, in its order.
            if (crc_ != declaredCrc_)
                ThrowDataFault(name_, TDataFault::Crc);
            if (read_ != declared_)
                ThrowDataFault(name_, TDataFault::Size);
            return 0;
        }
    }
}

} // namespace platform
