/*
 * Round-trips a small list of stamps through WriteStamps and ParseStamps, checks the layout of the
 * bytes, then feeds damaged bytes to the reader and bad lists to the writer. Both sides must throw
 * EManifestError. The refusal rows are handed Sample()'s valid bytes, which a row changes at fixed
 * offsets or replaces with a smaller list, so a change to Sample() or to the layout moves those
 * offsets.
 */
#include "platform/manifest/Manifest.h"
#include "platform/manifest/Stamps.h"

#include <gtest/gtest.h>

#include <functional>

using namespace platform;

namespace {

std::vector<TInstalledStamp> Sample()
{
    TSha256 first, second;
    first.fill(7);
    second.fill(9);
    // Names go up in byte order, and the third stamp's chunks add up to its size: 65536 + 4464 =
    // 70000. The -5 makes a sign lost on the way show.
    return {{"Paks/World.pak", 300 << 20, 1700000000123456789, first, {}},
            {"readme.txt", 0, -5, second, {}},
            {"zz.pak", 70000, 1, first, {{65536, second}, {4464, first}}}};
}

TEST(Stamps, ReadBackAsWritten)
{
    const std::string bytes = WriteStamps(Sample());
    EXPECT_EQ(bytes.substr(0, 8), std::string("KSTP\x01\0\0\0", 8));
    // A 12-byte head, 54 fixed bytes per stamp, the names, and 36 bytes per chunk: 12 + 162 + 30 +
    // 72 = 276.
    EXPECT_EQ(bytes.size(), 12u + 3 * (2 + 8 + 8 + 32 + 4) + 14 + 10 + 6 + 2 * 36);
    EXPECT_EQ(ParseStamps(bytes), Sample());
    EXPECT_EQ(ParseStamps(WriteStamps({})), std::vector<TInstalledStamp>{});
}

struct TBadStamps {
    const char* Name;
    std::function<void(std::string& bytes)> Spoil;
};

void PrintTo(const TBadStamps& row, std::ostream* out) { *out << row.Name; }

class BadStamps : public ::testing::TestWithParam<TBadStamps> {};

TEST_P(BadStamps, AreRefused)
{
    std::string bytes = WriteStamps(Sample());
    GetParam().Spoil(bytes);
    EXPECT_THROW(ParseStamps(bytes), EManifestError);
}

// Offsets into Sample()'s bytes: the first stamp's name starts at 14, its size at 28.
INSTANTIATE_TEST_SUITE_P(Stamps, BadStamps, ::testing::Values(
    TBadStamps{"OtherMagic", [](std::string& b) { b[0] = 'X'; }},
    TBadStamps{"OtherFormat", [](std::string& b) { b[4] = 2; }},
    TBadStamps{"CountTooLarge", [](std::string& b) { b.replace(8, 4, std::string("\x01\x00\x10\x00", 4)); }},
    TBadStamps{"MoreCountedThanThere", [](std::string& b) { b[8] = 4; }},
    TBadStamps{"Truncated", [](std::string& b) { b.pop_back(); }},
    TBadStamps{"ByteAfterTheEnd", [](std::string& b) { b += '\0'; }},
    TBadStamps{"EmptyName", [](std::string& b) { b = WriteStamps({{"x", 1, 1, {}, {}}}); b[12] = 0; b.erase(14, 1); }},
    TBadStamps{"NamesOutOfOrder", [](std::string& b) { b[14] = 's'; }},
    TBadStamps{"NameTwice", [](std::string& b) { b = WriteStamps({{"a", 1, 1, {}, {}}, {"b", 1, 1, {}, {}}}); b[12 + 55 + 2] = 'a'; }},
    TBadStamps{"SizeOutOfBounds", [](std::string& b) { b[28 + 7] = 0x40; }},
    // The last stamp's chunks: the count 76 bytes before the end, the second chunk's length 36.
    TBadStamps{"ChunksShortOfTheSize", [](std::string& b) { b[b.size() - 36] -= 1; }},
    TBadStamps{"ChunkTooLong", [](std::string& b) {
        // 0x00010001 is 65537, one more than Sample()'s longest chunk. Taking one from the second
        // chunk keeps the sum at 70000, so the sum cannot be what is refused.
        b.replace(b.size() - 72, 4, std::string("\x01\x00\x01\x00", 4));
        b[b.size() - 36] -= 1;
    }},
    TBadStamps{"EmptyChunk", [](std::string& b) {
        b.replace(b.size() - 72, 4, std::string("\x00\x00\x00\x00", 4));
        b.replace(b.size() - 36, 4, std::string("\x70\x11\x01\x00", 4));
    }},
    TBadStamps{"MoreChunksCountedThanThere", [](std::string& b) { b[b.size() - 76] = 3; }},
    TBadStamps{"TooLarge", [](std::string& b) { b.resize(kMaxStampsBytes + 1); }}),
    [](const auto& info) { return info.param.Name; });

TEST(Stamps, WriterRefusesWhatTheReaderWould)
{
    EXPECT_THROW(WriteStamps({{"b", 1, 1, {}, {}}, {"a", 1, 1, {}, {}}}), EManifestError);
    EXPECT_THROW(WriteStamps({{"a", 1, 1, {}, {}}, {"a", 2, 2, {}, {}}}), EManifestError);
    // 65535 is the most a two-byte name length can hold.
    EXPECT_THROW(WriteStamps({{std::string(65536, 'a'), 1, 1, {}, {}}}), EManifestError);
    // The one chunk holds 4 bytes of a size of 5.
    EXPECT_THROW(WriteStamps({{"a", 5, 1, {}, {{4, {}}}}}), EManifestError);
}

} // namespace
