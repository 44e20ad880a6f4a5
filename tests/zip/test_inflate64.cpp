#include "platform/zip/EntryData.h"
#include "platform/zip/Inflate64.h"
#include "platform/zip/LocalHeader.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using platform::TInflate64;
using TStatus = TInflate64::TStatus;

// Bits as deflate packs them: numbers from their lowest bit, prefix codes from their highest.
class TBits {
public:
    TBits& Number(uint32_t value, unsigned count)
    {
        for (unsigned bit = 0; bit < count; ++bit)
            Bit((value >> bit) & 1u);
        return *this;
    }
    TBits& Code(uint32_t code, unsigned length)
    {
        for (unsigned bit = length; bit-- > 0;)
            Bit((code >> bit) & 1u);
        return *this;
    }
    // A block header: whether it is the last one, and its type.
    TBits& Block(bool last, unsigned type) { return Number(last ? 1 : 0, 1).Number(type, 2); }
    // The fixed code's literal or length symbol.
    TBits& Fixed(unsigned symbol)
    {
        if (symbol < 144)
            return Code(0x30 + symbol, 8);
        if (symbol < 256)
            return Code(0x190 + symbol - 144, 9);
        if (symbol < 280)
            return Code(symbol - 256, 7);
        return Code(0xc0 + symbol - 280, 8);
    }
    TBits& Distance(unsigned symbol) { return Code(symbol, 5); }
    // A stored block from the next whole byte on.
    TBits& Stored(bool last, const std::string& bytes)
    {
        Block(last, 0);
        while (count_ != 0)
            Bit(0);
        const uint32_t length = static_cast<uint32_t>(bytes.size());
        Number(length, 16).Number(~length & 0xffffu, 16);
        bytes_ += bytes;
        return *this;
    }
    std::string Bytes() const { return count_ == 0 ? bytes_ : bytes_ + static_cast<char>(pending_); }

private:
    void Bit(uint32_t bit)
    {
        pending_ |= bit << count_;
        if (++count_ == 8) {
            bytes_ += static_cast<char>(pending_);
            pending_ = 0;
            count_ = 0;
        }
    }
    std::string bytes_;
    uint32_t pending_ = 0;
    unsigned count_ = 0;
};

// Bytes that no short distance repeats.
std::string Counting(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t at = 0; at < size; ++at)
        bytes[at] = static_cast<char>((at * 7 + at / 251) & 0xff);
    return bytes;
}

struct TInflated {
    std::string Out;
    TStatus Status = TStatus::More;
    // The input the inflater left.
    size_t Left = 0;
};

// Hands the stream over in pieces of `piece` bytes, with `room` bytes for each
// call's output, until it ends, is damaged, or takes nothing more.
TInflated InflateAll(const std::string& stream, size_t piece, size_t room)
{
    TInflate64 inflater;
    TInflated result;
    std::vector<uint8_t> buffer(room);
    size_t at = 0;
    for (;;) {
        const size_t count = std::min(piece, stream.size() - at);
        const uint8_t* in = reinterpret_cast<const uint8_t*>(stream.data()) + at;
        size_t left = count;
        size_t produced = 0;
        result.Status = inflater.Inflate(in, left, buffer.data(), buffer.size(), produced);
        EXPECT_EQ(in, reinterpret_cast<const uint8_t*>(stream.data()) + at + count - left);
        result.Out.append(reinterpret_cast<const char*>(buffer.data()), produced);
        at += count - left;
        if (result.Status != TStatus::More || (produced == 0 && left == count))
            break;
    }
    result.Left = stream.size() - at;
    return result;
}

// The stored data of each entry of one of the fixture archives, by name.
std::vector<std::pair<std::string, std::string>> StoredData(const std::string& archive)
{
    std::vector<std::pair<std::string, std::string>> entries;
    size_t offset = 0;
    while (offset + platform::LocalHeaderSize <= archive.size() &&
           platform::RecordAt(archive.data() + offset) == platform::TRecord::LocalHeader) {
        platform::TLocalHeader header(archive.data() + offset);
        EXPECT_TRUE(header.TakeNames(archive.substr(offset + platform::LocalHeaderSize,
                                                    header.NameLength + header.ExtraLength)));
        if (header.Method == 9)
            entries.emplace_back(header.Entry.Name,
                                 archive.substr(offset + header.Length(), header.Entry.CompressedSize));
        offset += header.Length() + header.Entry.CompressedSize;
    }
    return entries;
}

struct TPiecesCase {
    const char* Name;
    size_t Piece;
    size_t Room;
};

void PrintTo(const TPiecesCase& row, std::ostream* out) { *out << row.Name; }

class Inflate64Pieces : public ::testing::TestWithParam<TPiecesCase> {};

// 7-Zip's Deflate64, with matches from further back than deflate's 32 KiB,
// comes out the same however the input and the room come.
TEST_P(Inflate64Pieces, InflateSevenZipsEntries)
{
    const std::map<std::string, std::string> files = Deflate64Files();
    const auto entries = StoredData(FixtureArchive("deflate64"));
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& [name, stored] : entries) {
        const TInflated inflated = InflateAll(stored, GetParam().Piece, GetParam().Room);
        EXPECT_EQ(inflated.Status, TStatus::End) << name;
        EXPECT_EQ(inflated.Left, 0u) << name;
        EXPECT_TRUE(inflated.Out == files.at(name)) << name << ": " << inflated.Out.size() << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Pieces, Inflate64Pieces, ::testing::Values(
    TPiecesCase{"WholeAtOnce", SIZE_MAX, 1 << 20},
    TPiecesCase{"ByteByByte", 1, 1 << 20},
    TPiecesCase{"OneByteOfRoom", SIZE_MAX, 1},
    TPiecesCase{"OddPiecesAndRoom", 7, 333}),
    [](const auto& info) { return info.param.Name; });

struct TStreamCase {
    const char* Name;
    std::string Stream;
    std::string Out;
};

void PrintTo(const TStreamCase& row, std::ostream* out) { *out << row.Name; }

class Inflate64Streams : public ::testing::TestWithParam<TStreamCase> {};

TEST_P(Inflate64Streams, GiveTheirBytes)
{
    for (const size_t piece : {SIZE_MAX, size_t{1}}) {
        const TInflated inflated = InflateAll(GetParam().Stream, piece, 1000);
        EXPECT_EQ(inflated.Status, TStatus::End) << piece;
        EXPECT_EQ(inflated.Left, 0u) << piece;
        EXPECT_TRUE(inflated.Out == GetParam().Out) << piece << ": " << inflated.Out.size() << " bytes";
    }
}

const std::string Far = Counting(65536);

INSTANTIATE_TEST_SUITE_P(Streams, Inflate64Streams, ::testing::Values(
    TStreamCase{"StoredBlocks", TBits().Stored(false, "abc").Stored(false, "").Stored(true, "de").Bytes(), "abcde"},
    // Length code 285: 3 and 16 extra bits.
    TStreamCase{"LengthPastDeflates",
                TBits().Block(true, 1).Fixed('a').Fixed(285).Number(997, 16).Distance(0).Fixed(256).Bytes(),
                std::string(1001, 'a')},
    TStreamCase{"DistanceCode30",
                TBits().Stored(false, Far.substr(0, 40000)).Block(true, 1).Fixed(257).Distance(30).Number(7231, 14)
                    .Fixed(256).Bytes(),
                Far.substr(0, 40000) + Far.substr(0, 3)},
    // The longest match from the farthest back, over the whole window and into itself.
    TStreamCase{"LongestFromTheWindowsStart",
                TBits().Stored(false, Far.substr(0, 65535)).Stored(false, Far.substr(65535)).Block(true, 1)
                    .Fixed(285).Number(65535, 16).Distance(31).Number(16383, 14).Fixed(256).Bytes(),
                Far + Far + Far.substr(0, 2)}),
    [](const auto& info) { return info.param.Name; });

// A dynamic block's header up to the code lengths' code: `literals` and
// `distances` codes, and lengths for the first four of the code lengths' symbols.
TBits DynamicHeader(unsigned literals, unsigned distances, const unsigned (&first4)[4])
{
    TBits bits;
    bits.Block(true, 2).Number(literals - 257, 5).Number(distances - 1, 5).Number(0, 4);
    for (const unsigned length : first4)
        bits.Number(length, 3);
    return bits;
}

class Inflate64Damaged : public ::testing::TestWithParam<TStreamCase> {};

// Data that is not Deflate64 is told from data still to come, and stays damaged.
TEST_P(Inflate64Damaged, IsRefused)
{
    for (const size_t piece : {SIZE_MAX, size_t{1}}) {
        const TInflated inflated = InflateAll(GetParam().Stream, piece, 1000);
        EXPECT_EQ(inflated.Status, TStatus::Damaged) << piece;
        EXPECT_EQ(inflated.Out, GetParam().Out) << piece;
    }
    TInflate64 inflater;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(GetParam().Stream.data());
    size_t left = GetParam().Stream.size();
    uint8_t out[1000];
    size_t produced = 0;
    inflater.Inflate(in, left, out, sizeof out, produced);
    const uint8_t more[] = {0, 0, 0, 0};
    in = more;
    left = sizeof more;
    EXPECT_EQ(inflater.Inflate(in, left, out, sizeof out, produced), TStatus::Damaged);
    EXPECT_EQ(produced, 0u);
}

// The code lengths' code in these rows: symbols 0 and 18 one bit each (0 and 1).
const unsigned ZeroAndRun[4] = {0, 0, 1, 1};

INSTANTIATE_TEST_SUITE_P(Streams, Inflate64Damaged, ::testing::Values(
    TStreamCase{"BlockType3", TBits().Block(true, 3).Bytes(), ""},
    TStreamCase{"StoredLengthsDisagree", TBits().Block(true, 0).Number(0, 5).Number(3, 16).Number(0, 16).Bytes(), ""},
    TStreamCase{"DistanceBeforeTheStart", TBits().Block(true, 1).Fixed('a').Fixed(257).Distance(1).Bytes(), "a"},
    TStreamCase{"LiteralCode286", TBits().Block(true, 1).Fixed('a').Fixed(286).Bytes(), "a"},
    TStreamCase{"TooManyLiteralCodes", TBits().Block(true, 2).Number(30, 5).Number(0, 5).Number(0, 4).Bytes(), ""},
    // Symbols 16, 17 and 18 one bit each: more codes than bit patterns.
    TStreamCase{"OversubscribedCode", DynamicHeader(257, 1, {1, 1, 1, 0}).Bytes(), ""},
    // Symbol 16, repeating the length before, before any length.
    TStreamCase{"RepeatFirst", DynamicHeader(257, 1, {1, 0, 0, 1}).Code(1, 1).Number(0, 2).Bytes(), ""},
    // Every length zero, the end-of-block code's too: 138 and 120 zeros.
    TStreamCase{"NoEndOfBlockCode", DynamicHeader(257, 1, ZeroAndRun).Code(1, 1).Number(127, 7).Code(1, 1)
                                        .Number(109, 7).Bytes(), ""}),
    [](const auto& info) { return info.param.Name; });

// A stream cut short takes all it is given and waits for more, never ending.
TEST(Inflate64, CutShortWaitsForMore)
{
    const auto entries = StoredData(FixtureArchive("deflate64"));
    ASSERT_FALSE(entries.empty());
    const std::string& stored = entries[0].second;
    for (const size_t cut : {size_t{0}, size_t{1}, stored.size() / 2, stored.size() - 1}) {
        const TInflated inflated = InflateAll(stored.substr(0, cut), 5, 4096);
        EXPECT_EQ(inflated.Status, TStatus::More) << cut;
        EXPECT_EQ(inflated.Left, 0u) << cut;
    }
}

// What follows the last block is left to the caller, to refuse.
TEST(Inflate64, LeavesWhatFollowsTheLastBlock)
{
    const std::string stream = TBits().Block(true, 1).Fixed('z').Fixed(256).Bytes();
    for (const std::string& after : {std::string("x"), std::string("xyz")}) {
        const TInflated inflated = InflateAll(stream + after, SIZE_MAX, 100);
        EXPECT_EQ(inflated.Status, TStatus::End);
        EXPECT_EQ(inflated.Out, "z");
        EXPECT_EQ(inflated.Left, after.size());
    }
}

// An entry's data in method 9 inflates to its size and CRC, and a cut or a
// damaged one does not pass as complete.
TEST(EntryData, InflatesDeflate64)
{
    EXPECT_TRUE(platform::TEntryData::Supported(9));
    const std::map<std::string, std::string> files = Deflate64Files();
    for (const auto& [name, stored] : StoredData(FixtureArchive("deflate64"))) {
        const std::string& expected = files.at(name);
        platform::TEntryData data(9);
        std::string out;
        for (size_t at = 0; at < stored.size(); at += 1000)
            ASSERT_TRUE(data.Feed(stored.data() + at, std::min<size_t>(1000, stored.size() - at),
                                  [&](const char* bytes, size_t count) { out.append(bytes, count); }));
        EXPECT_TRUE(data.Done()) << name;
        EXPECT_TRUE(out == expected) << name;
        EXPECT_EQ(data.Size(), expected.size()) << name;
        EXPECT_EQ(data.Crc(), platform::Crc32(0, expected.data(), expected.size())) << name;

        platform::TEntryData cut(9);
        EXPECT_TRUE(cut.Feed(stored.data(), stored.size() - 1, [](const char*, size_t) {})) << name;
        EXPECT_FALSE(cut.Done()) << name;

        platform::TEntryData longer(9);
        const std::string after = stored + "x";
        EXPECT_FALSE(longer.Feed(after.data(), after.size(), [](const char*, size_t) {})) << name;
    }
    platform::TEntryData damaged(9);
    const std::string stream = TBits().Block(true, 3).Bytes();
    EXPECT_FALSE(damaged.Feed(stream.data(), stream.size(), [](const char*, size_t) {}));
}

} // namespace
