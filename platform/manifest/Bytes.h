#pragma once
#include "platform/manifest/Manifest.h"
#include "platform/manifest/Sha256.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Little-endian fields appended to a string.
class TByteWriter {
public:
    void U8(uint8_t value) { bytes_ += static_cast<char>(value); }
    void U16(uint16_t value) { Unsigned(value, 2); }
    void U32(uint32_t value) { Unsigned(value, 4); }
    void U64(uint64_t value) { Unsigned(value, 8); }
    void Digest(const TSha256& digest) { bytes_.append(reinterpret_cast<const char*>(digest.data()), digest.size()); }
    void Text(std::string_view text) { bytes_ += text; }
    std::string& Bytes() { return bytes_; }

private:
    void Unsigned(uint64_t value, int count);
    std::string bytes_;
};

// Little-endian fields read from bytes; every read past the end raises
// EManifestError with `what` (the kind of file) in its message.
class TByteReader {
public:
    TByteReader(std::string_view bytes, const char* what) : bytes_(bytes), what_(what) {}
    uint8_t U8() { return static_cast<uint8_t>(Unsigned(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Unsigned(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Unsigned(4)); }
    uint64_t U64() { return Unsigned(8); }
    TSha256 Digest();
    std::string_view Text(size_t count);
    size_t Left() const { return bytes_.size() - at_; }
    size_t At() const { return at_; }
    // Raises EManifestError naming the file's kind and the fault.
    [[noreturn]] void Fail(const std::string& fault) const;

private:
    uint64_t Unsigned(int count);
    std::string_view bytes_;
    const char* what_;
    size_t at_ = 0;
};

} // namespace platform
