/*
 * Checks SHA-256 against known digests, once with the input in a single call and once through
 * TSha256Hash in uneven pieces. Both tests run over the same rows, so a digest right in one and
 * wrong in the other points at how partial blocks are carried between Update() calls.
 */
#include "platform/manifest/Sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

using namespace platform;

namespace {

// A megabyte that no short period repeats through.
std::string Megabyte()
{
    std::string bytes(1 << 20, '\0');
    // The product repeats every 256 bytes, and the shift adds 1 every 2048: byte 0 is 0, byte 2048
    // is 1. The whole repeats only after 512 KiB.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 131 + (i >> 11));
    return bytes;
}

struct TKnownDigest {
    const char* Name;
    std::string Bytes;
    const char* Hex;
};

// GoogleTest prints a row through this, which keeps a megabyte of input out of a failure report.
void PrintTo(const TKnownDigest& row, std::ostream* out) { *out << row.Name; }

class KnownDigest : public ::testing::TestWithParam<TKnownDigest> {};

TEST_P(KnownDigest, WholeAtOnce)
{
    const std::string& bytes = GetParam().Bytes;
    EXPECT_EQ(HexOf(Sha256Of(bytes.data(), bytes.size())), GetParam().Hex);
}

// Pieces that cut the 64-byte blocks everywhere, after a digest of other
// bytes: it starts again empty.
TEST_P(KnownDigest, InOddPiecesAfterAnotherDigest)
{
    const std::string& bytes = GetParam().Bytes;
    TSha256Hash hash;
    hash.Update("other bytes", 11);
    hash.Finish();
    static const size_t pieces[] = {1, 3, 63, 64, 65, 127, 1000, 4097};
    size_t at = 0;
    // Cuts fall after 1, 4, 67, 131 and 196 bytes, and so on through the table again. For the
    // empty row the loop doesn't run, and Finish() directly follows another Finish().
    for (size_t i = 0; at < bytes.size(); ++i) {
        const size_t count = std::min(pieces[i % std::size(pieces)], bytes.size() - at);
        hash.Update(bytes.data() + at, count);
        at += count;
    }
    EXPECT_EQ(HexOf(hash.Finish()), GetParam().Hex);
}

// Padding takes at least 9 bytes, one marker and eight of length: 55 + 9 fills a block of 64,
// while 56 + 9 = 65 needs a second.
INSTANTIATE_TEST_SUITE_P(
    Sha256, KnownDigest,
    ::testing::Values(
        TKnownDigest{"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        TKnownDigest{"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        TKnownDigest{"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // The longest input whose length still fits in its one block, and the shortest that does not.
        TKnownDigest{"FiftyFive", std::string(55, 'x'),
                     "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
        TKnownDigest{"FiftySix", std::string(56, 'x'),
                     "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
        TKnownDigest{"MillionA", std::string(1000000, 'a'),
                     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        TKnownDigest{"Megabyte", Megabyte(), "34edabe4c332d3aefe75d1484f1e014925e10955bb4ba0a398abae061bea72c7"}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
