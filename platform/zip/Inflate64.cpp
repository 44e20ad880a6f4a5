/*
 * Decodes a Deflate64 stream as a state machine that can stop at any point for want of input or
 * room. Inflate runs the method of the current stage until one returns false; a method that
 * finishes sets the next stage and returns true. Fill moves input into a bit buffer, lowest bit
 * first, and a stage drops bits only once it holds all it needs, so a later call can look at the
 * same bits again. Output goes through Put, which also keeps it in the window that Copy reads
 * matches from. The stage, bit buffer, window and code tables last between calls, while the input
 * and output pointers are set anew by each.
 */
#include "platform/zip/Inflate64.h"

#include <algorithm>

namespace platform {
namespace {

// Deflate's tables, with Deflate64's changes: length code 285 takes 16 extra
// bits from a base of 3, and distance codes 30 and 31 reach 64 KiB back.
constexpr uint16_t LengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr uint8_t LengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr uint32_t DistanceBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                       49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                       2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
// Code 31 with its 14 extra bits reaches 49153 + 16383 = 65536, which is just the window's size.
constexpr uint8_t DistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
                                       7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block gives the lengths of the code lengths' code.
constexpr uint8_t LengthCodeOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Both are negative, so Decode can return them in place of a symbol.
constexpr int Short = -1;
constexpr int Invalid = -2;

// A code's first bit in the stream is its highest, but the bit buffer holds the first bit lowest.
// Code 110 of length 3 thus appears there as 011.
unsigned Reversed(unsigned code, unsigned length)
{
    unsigned reversed = 0;
    for (unsigned bit = 0; bit < length; ++bit)
        reversed |= ((code >> bit) & 1u) << (length - 1 - bit);
    return reversed;
}

} // namespace

// Each length must be below 16. A set with too few codes is accepted: Decode reports the patterns
// left over as Invalid when they turn up in the data.
bool TInflate64::THuffman::Build(const uint8_t* lengths, unsigned symbols)
{
    std::fill(std::begin(Count), std::end(Count), uint16_t{0});
    std::fill(std::begin(Fast), std::end(Fast), uint16_t{0});
    for (unsigned symbol = 0; symbol < symbols; ++symbol)
        ++Count[lengths[symbol]];
    // Length 0 marks a symbol that has no code, so it must not take up any bit patterns.
    Count[0] = 0;
    int left = 1;
    for (unsigned length = 1; length < 16; ++length) {
        // Counts the patterns still free at this length. Three codes of length 1 give 2 - 3 = -1,
        // more than one bit can tell apart.
        left = left * 2 - Count[length];
        if (left < 0)
            return false;
    }
    // Symbols by code: by length, then by symbol, as canonical codes are assigned.
    uint16_t offset[16] = {};
    // Where each length's symbols begin in Symbol: with one code of length 1 and two of length 2,
    // offset[2] is 1 and offset[3] is 3.
    for (unsigned length = 1; length < 15; ++length)
        offset[length + 1] = static_cast<uint16_t>(offset[length] + Count[length]);
    for (unsigned symbol = 0; symbol < symbols; ++symbol)
        if (lengths[symbol] != 0)
            Symbol[offset[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
    // Codes arrive first bit first: a short code fills every entry that starts with its bits.
    unsigned code = 0;
    unsigned index = 0;
    for (unsigned length = 1; length <= FastBits; ++length) {
        // Code 110 of length 3 fills entries 3, 11, 19 and so on in steps of 8, whatever the six
        // bits after it. The length in an entry is at least 1, so even symbol 0 gives a nonzero
        // entry and 0 can mean that no short code matches.
        for (unsigned n = 0; n < Count[length]; ++n, ++code, ++index)
            for (unsigned entry = Reversed(code, length); entry < (1u << FastBits); entry += 1u << length)
                Fast[entry] = static_cast<uint16_t>(Symbol[index] << 4 | length);
        code <<= 1;
    }
    return true;
}

// Builds the code that blocks of type 1 use. Symbols 286 and 287 get lengths because the code
// needs them to be complete; Length rejects them in data.
TInflate64::TInflate64() : window_(WindowSize)
{
    uint8_t lengths[288];
    std::fill(lengths, lengths + 144, uint8_t{8});
    std::fill(lengths + 144, lengths + 256, uint8_t{9});
    std::fill(lengths + 256, lengths + 280, uint8_t{7});
    std::fill(lengths + 280, lengths + 288, uint8_t{8});
    fixedLiteral_.Build(lengths, 288);
    std::fill(lengths, lengths + 32, uint8_t{5});
    fixedDistance_.Build(lengths, 32);
}

TInflate64::TStatus TInflate64::Inflate(const uint8_t*& in, size_t& inCount, uint8_t* out, size_t outCount,
                                        size_t& produced)
{
    in_ = in;
    inLeft_ = inCount;
    out_ = out;
    outLeft_ = outCount;
    for (bool going = true; going;) {
        switch (stage_) {
        case TStage::Header: going = Header(); break;
        case TStage::StoredLength: going = StoredLength(); break;
        case TStage::Stored: going = Stored(); break;
        case TStage::Table: going = Table(); break;
        case TStage::LengthCodes: going = LengthCodes(); break;
        case TStage::Lengths: going = Lengths(); break;
        case TStage::Length: going = Length(); break;
        case TStage::Distance: going = Distance(); break;
        case TStage::Copy: going = Copy(); break;
        case TStage::End:
        case TStage::Damaged: going = false; break;
        }
    }
    if (stage_ == TStage::End) {
        // Whole bytes in the bit buffer were taken ahead, by this call, and follow the last block.
        bits_ >>= bitCount_ % 8;
        // With 19 bits left, 3 are padding up to the byte boundary and 2 whole bytes go back to
        // the caller.
        const size_t back = std::min<size_t>(bitCount_ / 8, inCount - inLeft_);
        in_ -= back;
        inLeft_ += back;
        bits_ = 0;
        bitCount_ = 0;
    }
    produced = outCount - outLeft_;
    in = in_;
    inCount = inLeft_;
    if (stage_ == TStage::End)
        return TStatus::End;
    return stage_ == TStage::Damaged ? TStatus::Damaged : TStatus::More;
}

// Bytes taken stay in the bit buffer even when the result is false, so the next call goes on from
// them. No caller asks for more than 32 bits, so at most 39 are held and the 64-bit buffer has
// room.
bool TInflate64::Fill(unsigned count)
{
    while (bitCount_ < count) {
        if (inLeft_ == 0)
            return false;
        bits_ |= uint64_t{*in_++} << bitCount_;
        bitCount_ += 8;
        --inLeft_;
    }
    return true;
}

int TInflate64::Decode(const THuffman& code, unsigned& length)
{
    // Near the end of the input fewer bits may be there: the missing ones
    // read as zeros, and a code found no longer than the bits at hand holds.
    Fill(THuffman::FastBits);
    // A match that needs more bits than are held may rest on the zeros read for missing ones, so
    // it is not used.
    if (const uint16_t fast = code.Fast[Peek(THuffman::FastBits)]; fast != 0 && (fast & 15u) <= bitCount_) {
        length = fast & 15u;
        return fast >> 4;
    }
    // Longer codes a bit at a time, as canonical codes allow.
    int value = 0;
    int first = 0;
    int index = 0;
    // `first` is the lowest code of the current length and `index` its symbol's place. With codes
    // 0, 10 and 11, the bits 1, 1 fail at length 1; at length 2 value is 3, first 2 and index 1,
    // which gives Symbol[2].
    for (unsigned bits = 1; bits < 16; ++bits) {
        // Bits are asked for one at a time, so a code that is complete at the very end of the
        // input still decodes.
        if (!Fill(bits))
            return Short;
        value |= static_cast<int>((bits_ >> (bits - 1)) & 1u);
        const int count = code.Count[bits];
        if (value - count < first) {
            length = bits;
            return code.Symbol[index + (value - first)];
        }
        index += count;
        first = (first + count) << 1;
        value <<= 1;
    }
    return Invalid;
}

// Returns false so that a stage can end with `return Damage()`. No stage leads out of Damaged.
bool TInflate64::Damage()
{
    stage_ = TStage::Damaged;
    return false;
}

// The caller must have checked that outLeft_ is not 0.
void TInflate64::Put(uint8_t byte)
{
    window_[made_ % WindowSize] = byte;
    ++made_;
    *out_++ = byte;
    --outLeft_;
}

bool TInflate64::Header()
{
    if (!Fill(3))
        return false;
    last_ = Peek(1) != 0;
    const uint32_t type = Peek(3) >> 1;
    Drop(3);
    switch (type) {
    case 0:
        // A stored block starts at the next whole byte.
        Drop(bitCount_ % 8);
        stage_ = TStage::StoredLength;
        return true;
    case 1:
        literalCode_ = &fixedLiteral_;
        distanceCode_ = &fixedDistance_;
        stage_ = TStage::Length;
        return true;
    case 2:
        stage_ = TStage::Table;
        return true;
    default:
        return Damage();
    }
}

bool TInflate64::StoredLength()
{
    if (!Fill(32))
        return false;
    const uint32_t length = Peek(16);
    const uint32_t complement = Peek(32) >> 16;
    // The length is stored twice, the second time with its bits inverted: 5 comes with 0xfffa.
    if (length != (~complement & 0xffffu))
        return Damage();
    Drop(32);
    storedLeft_ = length;
    stage_ = TStage::Stored;
    return true;
}

bool TInflate64::Stored()
{
    while (storedLeft_ > 0) {
        if (outLeft_ == 0)
            return false;
        // Bytes the bit buffer took ahead come first.
        if (bitCount_ >= 8) {
            Put(static_cast<uint8_t>(Peek(8)));
            Drop(8);
            --storedLeft_;
            continue;
        }
        if (inLeft_ == 0)
            return false;
        // The block began on a byte boundary, so fewer than 8 bits in the buffer means none, and
        // the rest can come straight from the input.
        const size_t count = std::min({size_t{storedLeft_}, inLeft_, outLeft_});
        for (size_t at = 0; at < count; ++at)
            Put(in_[at]);
        in_ += count;
        inLeft_ -= count;
        storedLeft_ -= static_cast<uint32_t>(count);
    }
    stage_ = last_ ? TStage::End : TStage::Header;
    return true;
}

bool TInflate64::Table()
{
    if (!Fill(14))
        return false;
    // The three counts are stored less their minimum: 5 bits give 257 to 288 literal codes, 5 give
    // 1 to 32 distance codes, and 4 give 4 to 19 lengths.
    literals_ = Peek(5) + 257;
    distances_ = (Peek(10) >> 5) + 1;
    lengthCodes_ = (Peek(14) >> 10) + 4;
    Drop(14);
    // Literal and length codes 286 and 287 stand for nothing.
    if (literals_ > 286)
        return Damage();
    // The block may give fewer than 19 code lengths; those it leaves out must read as 0.
    std::fill(std::begin(lengths_), std::end(lengths_), uint8_t{0});
    index_ = 0;
    stage_ = TStage::LengthCodes;
    return true;
}

bool TInflate64::LengthCodes()
{
    // index_ is a member, so when input runs short the loop resumes at the length it had reached.
    for (; index_ < lengthCodes_; ++index_) {
        if (!Fill(3))
            return false;
        lengths_[LengthCodeOrder[index_]] = static_cast<uint8_t>(Peek(3));
        Drop(3);
    }
    if (!lengthCode_.Build(lengths_, 19))
        return Damage();
    // The same array takes the literal and distance lengths next.
    std::fill(lengths_, lengths_ + 19, uint8_t{0});
    index_ = 0;
    stage_ = TStage::Lengths;
    return true;
}

bool TInflate64::Lengths()
{
    // Both sets of lengths form one sequence, so a repeat may start in the literal lengths and run
    // on into the distances.
    const unsigned total = literals_ + distances_;
    while (index_ < total) {
        unsigned used = 0;
        const int symbol = Decode(lengthCode_, used);
        if (symbol == Short)
            return false;
        if (symbol < 0)
            return Damage();
        if (symbol < 16) {
            Drop(used);
            lengths_[index_++] = static_cast<uint8_t>(symbol);
            continue;
        }
        // 16 repeats the length before, 17 and 18 give runs of zeros.
        uint8_t value = 0;
        unsigned extra = 7;
        unsigned base = 11;
        if (symbol == 16) {
            if (index_ == 0)
                return Damage();
            value = lengths_[index_ - 1];
            extra = 2;
            base = 3;
        } else if (symbol == 17) {
            extra = 3;
            base = 3;
        }
        // The symbol is still in the buffer here; on false the next call decodes it again together
        // with its extra bits.
        if (!Fill(used + extra))
            return false;
        // Symbol 18 with extra bits worth 5 gives 11 + 5 = 16 zeros.
        const unsigned repeat = base + static_cast<unsigned>((bits_ >> used) & ((1u << extra) - 1));
        Drop(used + extra);
        if (repeat > total - index_)
            return Damage();
        std::fill_n(lengths_ + index_, repeat, value);
        index_ += repeat;
    }
    // A block without an end-of-block code could never end.
    if (lengths_[256] == 0 || !dynamicLiteral_.Build(lengths_, literals_) ||
        !dynamicDistance_.Build(lengths_ + literals_, distances_))
        return Damage();
    literalCode_ = &dynamicLiteral_;
    distanceCode_ = &dynamicDistance_;
    stage_ = TStage::Length;
    return true;
}

bool TInflate64::Length()
{
    for (;;) {
        // Room is checked before the symbol is known, so a full buffer stops even ahead of an
        // end-of-block code; the caller must call again with room to reach End.
        if (outLeft_ == 0)
            return false;
        unsigned used = 0;
        const int symbol = Decode(*literalCode_, used);
        if (symbol == Short)
            return false;
        if (symbol < 0 || symbol > 285)
            return Damage();
        if (symbol < 256) {
            Drop(used);
            Put(static_cast<uint8_t>(symbol));
            continue;
        }
        if (symbol == 256) {
            Drop(used);
            stage_ = last_ ? TStage::End : TStage::Header;
            return true;
        }
        const unsigned code = static_cast<unsigned>(symbol) - 257;
        const unsigned extra = LengthExtra[code];
        // The symbol stays in the bit buffer until its extra bits are there too.
        if (!Fill(used + extra))
            return false;
        // Symbol 266 is code 9, with base 13 and one extra bit: a length of 13 or 14. Symbol 285
        // reaches 3 + 65535 = 65538.
        copyLeft_ = LengthBase[code] + static_cast<uint32_t>((bits_ >> used) & ((uint64_t{1} << extra) - 1));
        Drop(used + extra);
        stage_ = TStage::Distance;
        return true;
    }
}

bool TInflate64::Distance()
{
    unsigned used = 0;
    const int symbol = Decode(*distanceCode_, used);
    if (symbol == Short)
        return false;
    if (symbol < 0)
        return Damage();
    const unsigned extra = DistanceExtra[symbol];
    if (!Fill(used + extra))
        return false;
    distance_ = DistanceBase[symbol] + static_cast<uint32_t>((bits_ >> used) & ((uint64_t{1} << extra) - 1));
    Drop(used + extra);
    // Nothing before the first byte made.
    if (distance_ > made_)
        return Damage();
    stage_ = TStage::Copy;
    return true;
}

bool TInflate64::Copy()
{
    for (; copyLeft_ > 0; --copyLeft_) {
        if (outLeft_ == 0)
            return false;
        // Going byte by byte lets a match read what it has just written: distance 1 and length 5
        // repeat the last byte five times. At distance 65536 the byte read lies in the slot Put is
        // about to overwrite, so it must be read first.
        Put(window_[(made_ - distance_) % WindowSize]);
    }
    stage_ = TStage::Length;
    return true;
}

} // namespace platform
