/*
 * Reads the fields of a zip local header from raw bytes, along with the extra fields that carry
 * 64-bit sizes. A TLocalHeader is built from the fixed part; TakeNames then takes the name and
 * extra fields that follow, decodes the name and puts any zip64 sizes in place.
 */
#include "platform/zip/LocalHeader.h"
#include "platform/zip/EntryData.h"
#include "platform/zip/NameEncoding.h"

#include <algorithm>
#include <iterator>

namespace platform {
namespace {

constexpr uint32_t LocalSignature = 0x04034b50;
constexpr uint32_t AfterTheEntriesSignatures[] = {0x02014b50, 0x06054b50, 0x06064b50};
constexpr uint16_t Encrypted = 0x0001, DataDescriptor = 0x0008, StrongEncryption = 0x0040;
constexpr uint16_t Zip64Field = 0x0001;
constexpr uint32_t Zip64Marker = 0xffffffff;

} // namespace

// Starts from the last byte, the highest: 50 4b 03 04 gives 0x04034b50. The cast keeps bytes from
// 0x80 up from being sign-extended.
uint64_t LittleEndian(const char* data, int bytes)
{
    uint64_t value = 0;
    for (int index = bytes - 1; index >= 0; --index)
        value = value << 8 | static_cast<unsigned char>(data[index]);
    return value;
}

// Each field is a 2-byte id, a 2-byte length and its data, so one with 8 bytes of data is 12 long.
// A field that claims more than remains ends the search with no result.
std::optional<std::string_view> ExtraField(std::string_view extraFields, uint16_t id)
{
    for (size_t at = 0; at + 4 <= extraFields.size();) {
        const uint64_t fieldId = LittleEndian(&extraFields[at], 2), length = LittleEndian(&extraFields[at + 2], 2);
        if (at + 4 + length > extraFields.size())
            return std::nullopt;
        if (fieldId == id)
            return extraFields.substr(at + 4, length);
        at += 4 + length;
    }
    return std::nullopt;
}

// With Size at the marker and CompressedSize at 500, the field's first 8 bytes go to Size and 500
// stays. Without a marker no field is needed. On false, earlier values may already be replaced.
bool TakeZip64Values(std::string_view extraFields, std::initializer_list<uint64_t*> values)
{
    std::optional<std::string_view> field;
    size_t at = 0;
    for (uint64_t* value : values) {
        if (*value != Zip64Marker)
            continue;
        if (!field && !(field = ExtraField(extraFields, Zip64Field)))
            return false;
        if (at + 8 > field->size())
            return false;
        *value = LittleEndian(&(*field)[at], 8);
        at += 8;
    }
    return true;
}

TRecord RecordAt(const char* signature)
{
    const uint64_t value = LittleEndian(signature, 4);
    if (value == LocalSignature)
        return TRecord::LocalHeader;
    const bool after = std::find(std::begin(AfterTheEntriesSignatures), std::end(AfterTheEntriesSignatures), value) !=
                       std::end(AfterTheEntriesSignatures);
    return after ? TRecord::AfterTheEntries : TRecord::Other;
}

// `fixed` must hold at least 30 bytes. Entry.Name stays empty until TakeNames.
TLocalHeader::TLocalHeader(const char* fixed)
    : Entry{{}, LittleEndian(fixed + 22, 4), LittleEndian(fixed + 18, 4),
            static_cast<uint32_t>(LittleEndian(fixed + 14, 4))},
      Flags(static_cast<uint16_t>(LittleEndian(fixed + 6, 2))),
      Method(static_cast<uint16_t>(LittleEndian(fixed + 8, 2))),
      NameLength(static_cast<uint16_t>(LittleEndian(fixed + 26, 2))),
      ExtraLength(static_cast<uint16_t>(LittleEndian(fixed + 28, 2)))
{
}

bool TLocalHeader::Readable() const
{
    return (Flags & (Encrypted | DataDescriptor | StrongEncryption)) == 0 && TEntryData::Supported(Method);
}

// `names` holds the name and then the extra fields; substr throws std::out_of_range when it is
// shorter than NameLength.
bool TLocalHeader::TakeNames(const std::string& names)
{
    const std::string extra = names.substr(NameLength);
    Entry.Name = DecodedEntryName(names.substr(0, NameLength), Flags, extra).Name;
    // Method 0 stores data as it is, so both sizes must be equal, which is compared only after the
    // zip64 values are in.
    return TakeZip64Values(extra, {&Entry.Size, &Entry.CompressedSize}) &&
           (Method != 0 || Entry.CompressedSize == Entry.Size);
}

} // namespace platform
