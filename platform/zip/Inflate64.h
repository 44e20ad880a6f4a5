#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// Inflates Deflate64 (zip method 9), which neither isa-l nor libzip reads:
// deflate with a 64 KiB window, length code 285 taking 16 extra bits, and
// distance codes 30 and 31. Streaming: input comes in pieces of any size and
// output goes to the caller's buffer, as far as it has room. Holds the window
// and a few tables (about 70 KiB) whatever the input; reads and writes
// nothing outside the buffers it is handed.
class TInflate64 {
public:
    enum class TStatus {
        // Wants more input, or more room for output.
        More,
        // The last block has ended; the input after it is left untaken.
        End,
        // The data is not Deflate64; every later call says so too.
        Damaged,
    };

    TInflate64();

    // Takes what it can of the `inCount` bytes at `in` (moving both past
    // them) and writes up to `outCount` bytes to `out`, `produced` of them.
    TStatus Inflate(const uint8_t*& in, size_t& inCount, uint8_t* out, size_t outCount, size_t& produced);

private:
    // A canonical prefix code, as a block's header gives it.
    struct THuffman {
        // How many codes have each length, and the symbols by code.
        uint16_t Count[16] = {};
        uint16_t Symbol[288] = {};
        // Codes up to FastBits long, by their next bits: symbol << 4 | length; 0 for longer ones.
        static constexpr unsigned FastBits = 9;
        uint16_t Fast[1u << FastBits] = {};
        // False when the lengths give more codes than there are bit patterns.
        bool Build(const uint8_t* lengths, unsigned symbols);
    };

    enum class TStage { Header, StoredLength, Stored, Table, LengthCodes, Lengths, Length, Distance, Copy, End, Damaged };

    // Each one goes on as far as the input and the room allow: false when it
    // can go no further now (the stage then says why).
    bool Header();
    bool StoredLength();
    bool Stored();
    bool Table();
    bool LengthCodes();
    bool Lengths();
    bool Length();
    bool Distance();
    bool Copy();

    // Whether the bit buffer holds `count` bits, taking input bytes as needed.
    bool Fill(unsigned count);
    uint32_t Peek(unsigned count) const { return static_cast<uint32_t>(bits_ & ((uint64_t{1} << count) - 1)); }
    void Drop(unsigned count)
    {
        bits_ >>= count;
        bitCount_ -= count;
    }
    // The next symbol of `code` and its length in bits, left in the bit
    // buffer; -1 while the input runs short, -2 for a bit pattern the code lacks.
    int Decode(const THuffman& code, unsigned& length);
    bool Damage();
    void Put(uint8_t byte);

    static constexpr size_t WindowSize = 64 * 1024;
    std::vector<uint8_t> window_;
    // Every byte made so far; the window holds the last WindowSize of them.
    uint64_t made_ = 0;
    TStage stage_ = TStage::Header;
    bool last_ = false;

    // The call's input and output.
    const uint8_t* in_ = nullptr;
    size_t inLeft_ = 0;
    uint8_t* out_ = nullptr;
    size_t outLeft_ = 0;

    uint64_t bits_ = 0;
    unsigned bitCount_ = 0;

    // A stored block's bytes still to come; a match's length and distance.
    uint32_t storedLeft_ = 0;
    uint32_t copyLeft_ = 0;
    uint32_t distance_ = 0;

    // A dynamic block's header as it is read: the code lengths' code, then the lengths.
    unsigned literals_ = 0;
    unsigned distances_ = 0;
    unsigned lengthCodes_ = 0;
    unsigned index_ = 0;
    uint8_t lengths_[288 + 32] = {};
    THuffman lengthCode_;
    THuffman dynamicLiteral_;
    THuffman dynamicDistance_;
    THuffman fixedLiteral_;
    THuffman fixedDistance_;
    const THuffman* literalCode_ = nullptr;
    const THuffman* distanceCode_ = nullptr;
};

} // namespace platform
