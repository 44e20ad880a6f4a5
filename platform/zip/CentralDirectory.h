#pragma once
#include <cstdint>
#include <optional>
#include <string>

struct zip_source;

namespace platform {

// A central directory record's own bytes. libzip hands out a name with each
// NUL byte made a space, a name no writer gave; read here, the NUL stays for
// the name check to refuse.
struct TStoredRecord {
    std::string Name;
    uint16_t Flags = 0;
    std::string Extra;
    uint32_t Crc = 0;
    uint16_t Method = 0;
    // Where the entry's local header starts; none when a zip64 field it needs is missing.
    std::optional<uint64_t> HeaderOffset;
};

// The records of the central directory libzip took, one after the other, read
// from the archive's source while it is open. Raises EZipError when no
// directory of `count` records ends the archive as libzip requires (its
// comment reaching the end of the file).
class TCentralRecords {
public:
    TCentralRecords(zip_source* source, uint64_t count);
    ~TCentralRecords();
    TCentralRecords(const TCentralRecords&) = delete;
    TCentralRecords& operator=(const TCentralRecords&) = delete;

    TStoredRecord Next();

private:
    void ReadAt(uint64_t offset, char* data, size_t count);

    zip_source* source_;
    uint64_t next_ = 0;
};

} // namespace platform
