/*
 * Finds the end record that agrees with libzip's entry count, then reads the central directory's
 * records in order. The constructor opens the source, tries the candidates in the file's tail and
 * leaves next_ at the first record; each Next() reads the record there and moves next_ past it.
 * Nothing counts those calls, so the caller must ask no more than `count` times. The source stays
 * open until the destructor closes it.
 */
#include "platform/zip/CentralDirectory.h"
#include "platform/zip/LocalHeader.h"
#include "platform/zip/ZipError.h"

#include <algorithm>
#include <cstring>
#include <zip.h>

namespace platform {
namespace {

constexpr char EndSignature[] = "PK\5\6", Zip64LocatorSignature[] = "PK\6\7", Zip64EndSignature[] = "PK\6\6",
               RecordSignature[] = "PK\1\2";
constexpr size_t EndSize = 22, Zip64LocatorSize = 20, Zip64EndSize = 56, RecordSize = 46, LongestComment = 65535;

[[noreturn]] void Unreadable()
{
    throw EZipError("the archive's central directory cannot be read");
}

} // namespace

TCentralRecords::TCentralRecords(zip_source* source, uint64_t count) : source_(source)
{
    // Opening an open source again only counts it; the archive's reads seek first.
    zip_stat_t stat;
    if (zip_source_open(source_) != 0)
        Unreadable();
    try {
        if (zip_source_stat(source_, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0 || stat.size < EndSize)
            Unreadable();
        // The end record starts within the last 22 + 65535 bytes: a file of 100000 bytes is read
        // from 34443 on, one of 1000 from its start.
        const uint64_t tailStart = stat.size - std::min<uint64_t>(stat.size, EndSize + LongestComment);
        std::string tail(stat.size - tailStart, '\0');
        ReadAt(tailStart, tail.data(), tail.size());
        const auto recordAt = [&](uint64_t offset) {
            char signature[4];
            if (offset > stat.size - 4)
                return false;
            ReadAt(offset, signature, 4);
            return std::memcmp(signature, RecordSignature, 4) == 0;
        };
        // From the front, as libzip looks, and as it requires of a checked archive, ending at the file's end.
        for (size_t at = tail.find(EndSignature, 0, 4); at != std::string::npos;
             at = tail.find(EndSignature, at + 1, 4)) {
            // The first test keeps the comment length at +20 inside the tail. In a tail of 30
            // bytes, a match at 3 holds only with a comment length of 5, as 3 + 22 + 5 = 30.
            if (at + EndSize > tail.size() || at + EndSize + LittleEndian(&tail[at + 20], 2) != tail.size())
                continue;
            const uint64_t end = tailStart + at;
            uint64_t entries = LittleEndian(&tail[at + 10], 2), offset = LittleEndian(&tail[at + 16], 4);
            if (end >= Zip64LocatorSize) {
                char locator[Zip64LocatorSize], zip64[Zip64EndSize];
                ReadAt(end - Zip64LocatorSize, locator, sizeof locator);
                if (std::memcmp(locator, Zip64LocatorSignature, 4) == 0) {
                    const uint64_t zip64At = LittleEndian(locator + 8, 8);
                    if (zip64At > stat.size - Zip64EndSize)
                        continue;
                    ReadAt(zip64At, zip64, sizeof zip64);
                    if (std::memcmp(zip64, Zip64EndSignature, 4) != 0)
                        continue;
                    entries = LittleEndian(zip64 + 32, 8);
                    offset = LittleEndian(zip64 + 48, 8);
                }
            }
            // The signature's bytes can also occur by chance, so a candidate must state libzip's
            // count and point at a record; an empty directory has no record to look at.
            if (entries != count || (count > 0 && !recordAt(offset)))
                continue;
            next_ = offset;
            return;
        }
        Unreadable();
    } catch (...) {
        // No destructor runs for a constructor that throws, so the open above is undone here.
        zip_source_close(source_);
        throw;
    }
}

TCentralRecords::~TCentralRecords()
{
    zip_source_close(source_);
}

TStoredRecord TCentralRecords::Next()
{
    char fixed[RecordSize];
    ReadAt(next_, fixed, sizeof fixed);
    if (std::memcmp(fixed, RecordSignature, 4) != 0)
        Unreadable();
    TStoredRecord record;
    record.Flags = static_cast<uint16_t>(LittleEndian(fixed + 8, 2));
    record.Crc = static_cast<uint32_t>(LittleEndian(fixed + 16, 4));
    record.Name.resize(LittleEndian(fixed + 28, 2));
    record.Extra.resize(LittleEndian(fixed + 30, 2));
    ReadAt(next_ + RecordSize, record.Name.data(), record.Name.size());
    ReadAt(next_ + RecordSize + record.Name.size(), record.Extra.data(), record.Extra.size());
    record.Method = static_cast<uint16_t>(LittleEndian(fixed + 10, 2));
    uint64_t compressedSize = LittleEndian(fixed + 20, 4), size = LittleEndian(fixed + 24, 4),
             offset = LittleEndian(fixed + 42, 4);
    // The order matters: zip64 extra data holds the size before the compressed size, the reverse
    // of the record itself.
    if (TakeZip64Values(record.Extra, {&size, &compressedSize, &offset}))
        record.HeaderOffset = offset;
    // The comment is skipped unread: a name of 5 bytes, 9 of extra data and no comment put the
    // next record 46 + 5 + 9 = 60 bytes on.
    next_ += RecordSize + record.Name.size() + record.Extra.size() + LittleEndian(fixed + 32, 2);
    return record;
}

void TCentralRecords::ReadAt(uint64_t offset, char* data, size_t count)
{
    if (zip_source_seek(source_, static_cast<zip_int64_t>(offset), SEEK_SET) != 0)
        Unreadable();
    // A read may give less than asked; one that gives nothing before `count` is reached means the
    // file ended early.
    for (size_t done = 0; done < count;) {
        const zip_int64_t got = zip_source_read(source_, data + done, count - done);
        if (got <= 0)
            Unreadable();
        done += static_cast<size_t>(got);
    }
}

} // namespace platform
