#pragma once
#include "platform/zip/ZipArchive.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The byte format of a zip archive's local headers, for reading an archive
// from its start while it is still being written. Nothing here reads a file:
// the caller hands over the bytes each function names, as they come.

// A little-endian number of `bytes` bytes (at most 8) at `data`.
uint64_t LittleEndian(const char* data, int bytes);

// The data of the first extra field with this id; none when there is none,
// or when a field before it or the field itself runs past the end.
std::optional<std::string_view> ExtraField(std::string_view extraFields, uint16_t id);

// Replaces each of `values` that holds 0xffffffff, the mark of a number too
// large for its header field, by the next 8 bytes of the zip64 extra field
// (0x0001), in the order given: the format's is size, compressed size, local
// header offset. False when a marked value finds no field or no bytes there.
bool TakeZip64Values(std::string_view extraFields, std::initializer_list<uint64_t*> values);

// What four bytes at the start of a record are.
enum class TRecord { LocalHeader, AfterTheEntries, Other };
// A local header; the central directory, or the end records of an archive
// without entries, which follow the last entry's data; or something else.
TRecord RecordAt(const char* signature);

// The fixed part of a local header, from its signature on.
constexpr size_t LocalHeaderSize = 30;

struct TLocalHeader {
    // The name stays empty until TakeNames().
    TDeclaredEntry Entry;
    uint16_t Flags = 0;
    uint16_t Method = 0;
    uint16_t NameLength = 0;
    uint16_t ExtraLength = 0;

    // The fixed part's LocalHeaderSize bytes.
    explicit TLocalHeader(const char* fixed);
    // Whether the entry can be read from here on alone: neither encrypted
    // nor sized only in a data descriptor after its data, and in a method
    // TEntryData inflates.
    bool Readable() const;
    // From the header's start to its entry's data.
    uint64_t Length() const { return LocalHeaderSize + NameLength + ExtraLength; }
    // Takes the NameLength + ExtraLength bytes that follow the fixed part:
    // the name in UTF-8 (see DecodedEntryName), and the sizes of a zip64
    // field where the fixed part marks them as too large for it. False when
    // those sizes are missing, or a stored entry declares two sizes.
    bool TakeNames(const std::string& names);
};

} // namespace platform
