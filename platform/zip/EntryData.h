#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

// The CRC-32 as zip defines it, continued over more bytes.
uint32_t Crc32(uint32_t crc, const char* data, size_t count);

// The data of one zip entry as it is stored: deflated (method 8) or not at
// all (method 0). Inflates it piece by piece, with isa-l, and keeps the CRC of
// what came out; Done() tells whether the entry ended where it should.
class TEntryData {
public:
    static bool Supported(unsigned method) { return method == 0 || method == 8; }

    explicit TEntryData(unsigned method);
    ~TEntryData();
    TEntryData(const TEntryData&) = delete;
    TEntryData& operator=(const TEntryData&) = delete;

    // Takes the next piece of stored data and hands what it gives to `out`,
    // in pieces; while `out` has a piece, Size() and Crc() count it already.
    // False when the data is not valid deflate or goes on past its end.
    template <typename Out> bool Feed(const char* data, size_t count, Out&& out);

    uint64_t Size() const { return size_; }
    uint32_t Crc() const { return crc_; }
    // Whether the stored data is complete: a deflated one has seen its last block.
    bool Done() const;

private:
    // Inflates what it can of the input; the produced bytes are at the start of the buffer.
    bool Step(const char*& data, size_t& count, size_t& produced);
    void CountStored(const char* data, size_t count);

    struct State;
    std::unique_ptr<State> state_;
    std::vector<char> buffer_;
    uint64_t size_ = 0;
    uint32_t crc_ = 0;
};

template <typename Out> bool TEntryData::Feed(const char* data, size_t count, Out&& out)
{
    if (!state_) {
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
    // A deflated stream may hold back output until its buffer has room again.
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
