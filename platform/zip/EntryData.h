#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class TInflate64;

// The CRC-32 as zip defines it, continued over more bytes.
uint32_t Crc32(uint32_t crc, const char* data, size_t count);

// The compression methods read here, the same on every system, by their
// number in the zip format: stored, deflated, Deflate64 and bzip2. An entry
// in another is refused by name before anything changes.
inline constexpr std::array<unsigned, 4> SupportedMethods{0, 8, 9, 12};

// Why an entry's data cannot be installed, each worded as libzip words it.
enum class TDataFault {
    Encrypted, // "No password provided"
    Method,    // "Compression method not supported"
    Unread,    // "Premature end of file"
    Deflate,   // "Zlib error: data error"
    Invalid,   // "Compressed data invalid"
    Crc,       // "CRC error"
    Size,      // "Zip archive inconsistent"
};
// Raises EZipError naming the entry: entry "name": and the fault's words.
[[noreturn]] void ThrowDataFault(const std::string& name, TDataFault fault);

// The data of one zip entry as it is stored: deflated (method 8, with isa-l),
// in Deflate64 (method 9, see Inflate64.h), in bzip2 (method 12, with libbz2)
// or not at all (method 0). Inflates it piece by piece and keeps the CRC of
// what came out; Done() tells whether the entry ended where it should.
class TEntryData {
public:
    static bool Supported(unsigned method)
    {
        return std::find(SupportedMethods.begin(), SupportedMethods.end(), method) != SupportedMethods.end();
    }

    explicit TEntryData(unsigned method);
    ~TEntryData();
    TEntryData(const TEntryData&) = delete;
    TEntryData& operator=(const TEntryData&) = delete;

    // Takes the next piece of stored data and hands what it gives to `out`,
    // in pieces; while `out` has a piece, Size() and Crc() count it already.
    // False when the data is not valid in its method or goes on past its end.
    template <typename Out> bool Feed(const char* data, size_t count, Out&& out);

    uint64_t Size() const { return size_; }
    uint32_t Crc() const { return crc_; }
    // Whether the stored data is complete: a deflated one has seen its last block.
    bool Done() const;

private:
    // Inflates what it can of the input; the produced bytes are at the start of the buffer.
    bool Step(const char*& data, size_t& count, size_t& produced);
    bool StepWide(const char*& data, size_t& count, size_t& produced);
    bool StepBzip2(const char*& data, size_t& count, size_t& produced);
    void CountStored(const char* data, size_t count);

    // One of them for an entry that is not stored.
    struct State;
    struct Bzip2;
    std::unique_ptr<State> state_;
    std::unique_ptr<TInflate64> wide_;
    std::unique_ptr<Bzip2> bzip2_;
    std::vector<char> buffer_;
    bool ended_ = false;
    uint64_t size_ = 0;
    uint32_t crc_ = 0;
};

template <typename Out> bool TEntryData::Feed(const char* data, size_t count, Out&& out)
{
    if (!state_ && !wide_ && !bzip2_) {
        CountStored(data, count);
        out(data, count);
        return true;
    }
    while (count > 0) {
        size_t produced = 0;
        if (!Step(data, count, produced))
            return false;
        if (produced > 0)
            out(buffer_.data(), produced);
    }
    // A compressed stream may hold back output until its buffer has room again.
    for (size_t produced = 1; produced > 0;) {
        produced = 0;
        if (!Step(data, count, produced))
            return false;
        if (produced > 0)
            out(buffer_.data(), produced);
    }
    return true;
}

} // namespace platform
