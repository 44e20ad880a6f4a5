/*
 * Checks that the local headers of a zip's entries say what its central directory says.
 * LocalHeadersAgree looks for end record signatures in the file's tail; for each one DirectoryOf
 * finds the directory, and DirectoryAgrees walks its records beside the caller's list, handing
 * each to LocalHeaderAgrees. A mismatch or failed read under one signature ends only that
 * candidate, and the search goes on to the next. Nothing is kept between calls: all data comes
 * through the caller's read function.
 */
#include "platform/zip/HeaderCheck.h"
#include "platform/zip/LocalHeader.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
namespace {

constexpr uint32_t EndSignature = 0x06054b50, Zip64LocatorSignature = 0x07064b50, Zip64EndSignature = 0x06064b50,
                   CentralSignature = 0x02014b50;
constexpr size_t EndSize = 22, Zip64LocatorSize = 20, Zip64EndSize = 56, CentralSize = 46;
constexpr uint64_t LongestComment = 65535;
constexpr uint16_t DataDescriptor = 0x0008;

// Where a central directory lies.
struct TDirectory {
    uint64_t Offset = 0;
    uint64_t Size = 0;
};

// A central directory record, the values of its zip64 field in place.
struct TCentralRecord {
    // The name as stored.
    TDeclaredEntry Entry;
    uint16_t Method = 0;
    // The DOS time and date.
    uint32_t Modified = 0;
    uint64_t LocalOffset = 0;
    // Of the record itself.
    uint64_t Length = 0;
};

// The directory of the end record at `end`, or of the zip64 end record
// before it; none when the record's comment does not reach the file's end.
std::optional<TDirectory> DirectoryOf(const TReadAt& read, uint64_t end, uint64_t size)
{
    char record[EndSize];
    // The comment length at offset 20 must lead to the end of the file: with 1000 bytes, a record
    // at 968 needs a comment of 10, as 968 + 22 + 10 = 1000.
    if (!read(end, record, EndSize) || LittleEndian(record, 4) != EndSignature ||
        end + EndSize + LittleEndian(record + 20, 2) != size)
        return std::nullopt;
    TDirectory directory{LittleEndian(record + 16, 4), LittleEndian(record + 12, 4)};
    char locator[Zip64LocatorSize];
    // The locator stands directly before the end record; the first test keeps the subtraction from
    // wrapping when fewer than 20 bytes precede it.
    if (end >= Zip64LocatorSize && read(end - Zip64LocatorSize, locator, Zip64LocatorSize) &&
        LittleEndian(locator, 4) == Zip64LocatorSignature) {
        char zip64[Zip64EndSize];
        if (!read(LittleEndian(locator + 8, 8), zip64, Zip64EndSize) || LittleEndian(zip64, 4) != Zip64EndSignature)
            return std::nullopt;
        directory = {LittleEndian(zip64 + 48, 8), LittleEndian(zip64 + 40, 8)};
    }
    return directory;
}

std::optional<TCentralRecord> CentralRecordAt(const TReadAt& read, uint64_t at)
{
    char fixed[CentralSize];
    if (!read(at, fixed, CentralSize) || LittleEndian(fixed, 4) != CentralSignature)
        return std::nullopt;
    const size_t nameLength = LittleEndian(fixed + 28, 2), extraLength = LittleEndian(fixed + 30, 2);
    std::string names(nameLength + extraLength, '\0');
    if (!read(at + CentralSize, names.data(), names.size()))
        return std::nullopt;
    // The record's comment is not read, yet it counts in Length, which leads to the next record: a
    // name of 5, no extra fields and a comment of 3 give 46 + 5 + 3 = 54.
    TCentralRecord record{
        {names.substr(0, nameLength), LittleEndian(fixed + 24, 4), LittleEndian(fixed + 20, 4),
         static_cast<uint32_t>(LittleEndian(fixed + 16, 4))},
        static_cast<uint16_t>(LittleEndian(fixed + 10, 2)),
        static_cast<uint32_t>(LittleEndian(fixed + 12, 4)),
        LittleEndian(fixed + 42, 4),
        CentralSize + nameLength + extraLength + LittleEndian(fixed + 32, 2)};
    // The zip64 field holds values only for those whose 32-bit place is 0xffffffff, in this order,
    // so the order of the list matters.
    if (!TakeZip64Values(std::string_view(names).substr(nameLength),
                         {&record.Entry.Size, &record.Entry.CompressedSize, &record.LocalOffset}))
        return std::nullopt;
    return record;
}

// Whether the record's local header, and its data after it, lie before the
// directory at `directory`, and the header agrees with the record.
bool LocalHeaderAgrees(const TReadAt& read, const TCentralRecord& record, uint64_t directory)
{
    char fixed[LocalHeaderSize];
    if (record.LocalOffset > directory || directory - record.LocalOffset < LocalHeaderSize ||
        !read(record.LocalOffset, fixed, LocalHeaderSize) || RecordAt(fixed) != TRecord::LocalHeader)
        return false;
    TLocalHeader header(fixed);
    std::string names(header.Length() - LocalHeaderSize, '\0');
    if (!read(record.LocalOffset + LocalHeaderSize, names.data(), names.size()))
        return false;
    TDeclaredEntry& local = header.Entry;
    if (!TakeZip64Values(std::string_view(names).substr(header.NameLength), {&local.Size, &local.CompressedSize}))
        return false;
    const uint64_t room = directory - record.LocalOffset;
    // With the header at 100, the directory at 200 and a header of 40 bytes, at most 60 bytes of
    // data fit. The record's compressed size counts here, since the header's may be 0.
    if (room < header.Length() || room - header.Length() < record.Entry.CompressedSize)
        return false;
    // The data descriptor after the data holds what such a header may leave 0.
    const bool described = (header.Flags & DataDescriptor) != 0;
    // Only a zero is excused: a header with a descriptor that gives a nonzero CRC or size must
    // still match the record.
    const auto same = [described](uint64_t inHeader, uint64_t inRecord) {
        return inHeader == inRecord || (described && inHeader == 0);
    };
    return std::string_view(names).substr(0, header.NameLength) == record.Entry.Name &&
           header.Method == record.Method && LittleEndian(fixed + 10, 4) == record.Modified &&
           same(local.Crc, record.Entry.Crc) && same(local.Size, record.Entry.Size) &&
           same(local.CompressedSize, record.Entry.CompressedSize);
}

bool DirectoryAgrees(const TReadAt& read, const TDirectory& directory, const std::vector<TDeclaredEntry>& listed)
{
    const uint64_t end = directory.Offset + directory.Size;
    if (end < directory.Offset)
        return false;
    uint64_t at = directory.Offset;
    for (const TDeclaredEntry& entry : listed) {
        const std::optional<TCentralRecord> record = CentralRecordAt(read, at);
        // A record must end within the directory, so `at` does not pass `end` and `end - at`
        // cannot wrap.
        if (!record || record->Length > end - at || record->Entry.Name != entry.Name ||
            !SameData(record->Entry, entry) || !LocalHeaderAgrees(read, *record, directory.Offset))
            return false;
        at += record->Length;
    }
    // Records beyond the list, or stray bytes after the last one, leave `at` short of the end.
    return at == end;
}

} // namespace

bool LocalHeadersAgree(const TReadAt& read, uint64_t size, const std::vector<TDeclaredEntry>& listed)
{
    if (size < EndSize)
        return false;
    // The end record lies within the file's last bytes, its comment after it.
    const uint64_t tailStart = size - std::min<uint64_t>(size, EndSize + LongestComment);
    // At most 22 + 65535 = 65557 bytes: a file of 100000 is read from 34443 on.
    std::string tail(size - tailStart, '\0');
    if (!read(tailStart, tail.data(), tail.size()))
        return false;
    const std::string_view signature("PK\5\6", 4);
    // The same four bytes may also occur in the comment or in data before the end record, so a
    // candidate that fails does not end the search.
    for (size_t at = tail.find(signature); at != std::string::npos; at = tail.find(signature, at + 1))
        if (const std::optional<TDirectory> directory = DirectoryOf(read, tailStart + at, size);
            directory && DirectoryAgrees(read, *directory, listed))
            return true;
    return false;
}

} // namespace platform
