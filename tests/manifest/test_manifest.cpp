/*
 * Writes a three-entry manifest, then reads it back intact, cut short, spoilt in one field, or
 * signed. Sample() feeds all these tests, and the byte offsets further down hold only for its
 * values. The signed tests tell two refusals apart: ESignatureError when the signature doesn't fit
 * the bytes or the key, EManifestError when a fitting signature names another version.
 */
#include "platform/manifest/Manifest.h"
#include "tests/signature/Minisign.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <functional>

using namespace platform;

namespace {

TSha256 Filled(unsigned char value)
{
    TSha256 digest;
    digest.fill(value);
    return digest;
}

// Three entries: stored, deflated, and deflated in chunks.
TManifest Sample()
{
    // Records must not overlap or pass ArchiveLength: 0 + 35 + 5 = 40, then 40 + 40 + 300 = 380,
    // then 380 + 44 + 60000 = 60424, below 100000. Each header length is a zip local header's
    // fixed 30 bytes plus the name, as in 30 + 5 = 35 for a.txt.
    TManifest manifest;
    manifest.Version = "1031";
    manifest.ArchiveLength = 100000;
    manifest.ArchiveSha256 = Filled(1);
    TManifestEntry stored{"a.txt", 0, 5, 5, 0x12345678, Filled(2), 0, 35};
    TManifestEntry deflated{"Data/b.map", 8, 900, 300, 0x9abcdef0, Filled(3), 40, 40};
    TManifestEntry chunked{"Paks/World.pak", 8, 80000, 60000, 0x11111111, Filled(4), 380, 44};
    chunked.Chunked = true;
    chunked.ChunkListLength = 32 + 88 + 20 * 40;
    chunked.ChunkListSha256 = Filled(5);
    chunked.ChunkListHeadLength = 32 + 88;
    chunked.ChunkListHeadSha256 = Filled(6);
    manifest.Entries = {stored, deflated, chunked};
    return manifest;
}

// GoogleTest's EXPECT_EQ can't find an operator in this unnamed namespace, hence EXPECT_TRUE in
// the test. A field added to TManifestEntry must be added here too, or its loss in writing goes
// unnoticed.
bool operator==(const TManifestEntry& a, const TManifestEntry& b)
{
    return a.Name == b.Name && a.Method == b.Method && a.Size == b.Size && a.CompressedSize == b.CompressedSize
           && a.Crc == b.Crc && a.Sha256 == b.Sha256 && a.RecordOffset == b.RecordOffset
           && a.HeaderLength == b.HeaderLength && a.Chunked == b.Chunked && a.ChunkListLength == b.ChunkListLength
           && a.ChunkListSha256 == b.ChunkListSha256 && a.ChunkListHeadLength == b.ChunkListHeadLength
           && a.ChunkListHeadSha256 == b.ChunkListHeadSha256;
}

TEST(Manifest, ReadsBackWhatWasWritten)
{
    const TManifest written = Sample();
    const TManifest read = ParseManifest(WriteManifest(written));
    EXPECT_EQ(read.Version, written.Version);
    EXPECT_EQ(read.ArchiveLength, written.ArchiveLength);
    EXPECT_EQ(read.ArchiveSha256, written.ArchiveSha256);
    ASSERT_EQ(read.Entries.size(), written.Entries.size());
    for (size_t i = 0; i < read.Entries.size(); ++i)
        EXPECT_TRUE(read.Entries[i] == written.Entries[i]) << i;
}

TEST(Manifest, EveryTruncationIsRefused)
{
    const std::string bytes = WriteManifest(Sample());
    for (size_t length = 0; length < bytes.size(); ++length)
        EXPECT_THROW(ParseManifest(bytes.substr(0, length)), EManifestError) << length;
}

// The first entry's fields, where Sample() puts them.
constexpr size_t kFormatAt = 4;
constexpr size_t kVersionAt = 9;
// The four characters of "1031" end at 13; 8 bytes of archive length and 32 of digest lead to 53.
// A longer version in Sample() would shift this and the offsets below.
constexpr size_t kCountAt = 53;
constexpr size_t kMethodAt = 64;
constexpr size_t kFlagsAt = 66;
constexpr size_t kSizeAt = 67;
constexpr size_t kOffsetAt = 119;
constexpr size_t kHeaderLengthAt = 127;

struct TFault {
    std::string Name;
    std::function<void(std::string&)> Spoil;
};

void PrintTo(const TFault& row, std::ostream* out) { *out << row.Name; }

class ManifestFault : public ::testing::TestWithParam<TFault> {};

TEST_P(ManifestFault, IsRefused)
{
    std::string bytes = WriteManifest(Sample());
    // Must pass unspoilt; otherwise the refusal below could have another cause than the row's
    // fault.
    ParseManifest(bytes);
    GetParam().Spoil(bytes);
    EXPECT_THROW(ParseManifest(bytes), EManifestError);
}

// Numbers are little-endian, so a field's first byte is its lowest: count 3 becomes 4 or 2, and a
// 1 in the fourth byte adds 16777216. Offset 10 makes the first record end at 50, past the
// second's start at 40, and header length 34 is one less than 30 + 5.
INSTANTIATE_TEST_SUITE_P(Rows, ManifestFault, ::testing::Values(
    TFault{"NoMagic", [](std::string& b) { b[0] = 'X'; }},
    TFault{"UnknownFormat", [](std::string& b) { b[kFormatAt] = 2; }},
    TFault{"VersionNoNumber", [](std::string& b) { b[kVersionAt] = 'x'; }},
    TFault{"MoreEntriesThanItHolds", [](std::string& b) { b[kCountAt] = 4; }},
    TFault{"FewerEntriesThanItHolds", [](std::string& b) { b[kCountAt] = 2; }},
    TFault{"TooManyEntries", [](std::string& b) { b[kCountAt + 3] = 1; }},
    TFault{"UnknownMethod", [](std::string& b) { b[kMethodAt] = 9; }},
    TFault{"UnknownFlag", [](std::string& b) { b[kFlagsAt] = 2; }},
    TFault{"StoredSizesDiffer", [](std::string& b) { b[kSizeAt] = 6; }},
    TFault{"HeaderShorterThanItsName", [](std::string& b) { b[kHeaderLengthAt] = 34; }},
    TFault{"OverTheNextEntry", [](std::string& b) { b[kOffsetAt] = 10; }},
    TFault{"PastTheArchive", [](std::string& b) { b[kOffsetAt + 3] = 1; }},
    TFault{"BytesAfterTheEnd", [](std::string& b) { b += '\0'; }}),
    [](const auto& info) { return info.param.Name; });

TEST(Manifest, WritesNothingItsReaderRefuses)
{
    TManifest manifest = Sample();
    manifest.Entries[1].RecordOffset = 0; // over the first entry
    EXPECT_THROW(WriteManifest(manifest), EManifestError);
}

class SignedManifest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& bytes)
    {
        WriteFile(scratch.Path(name), bytes);
        return scratch.Path(name);
    }

    TScratchFolder scratch;
    // Declared after scratch, whose path it needs when it is initialized.
    testsupport::TMinisignKey key{scratch.Path()};
    const std::string bytes = WriteManifest(Sample());
};

TEST_F(SignedManifest, IsReadWithItsKey)
{
    const std::string file = Write("m", bytes);
    const std::string signature = Write("m.minisig", key.Sign(file, "version=1031 file:Kalmoor-Update.manifest"));
    EXPECT_EQ(ReadSignedManifest(TPublicKey::Parse(key.PublicKey()), file, signature).Entries.size(), 3u);
}

TEST_F(SignedManifest, EveryChangedByteIsRefused)
{
    const std::string file = Write("m", bytes);
    const std::string signature = Write("m.minisig", key.Sign(file, "version=1031"));
    const TPublicKey publicKey = TPublicKey::Parse(key.PublicKey());
    for (size_t at = 0; at < bytes.size(); ++at) {
        std::string spoilt = bytes;
        spoilt[at] ^= 0x20;
        // Overwrites the signed file but keeps the signature made for the true bytes.
        // ESignatureError is expected even where the spoilt manifest wouldn't parse, so the
        // signature has to be checked first.
        Write("m", spoilt);
        EXPECT_THROW(ReadSignedManifest(publicKey, file, signature), ESignatureError) << at;
    }
}

TEST_F(SignedManifest, SignedForAnotherVersionIsRefused)
{
    const std::string file = Write("m", bytes);
    // Key and bytes fit, so the refusal has to come from comparing 1032 here with the manifest's
    // own 1031.
    const std::string signature = Write("m.minisig", key.Sign(file, "version=1032 file:Kalmoor-Update.manifest"));
    EXPECT_THROW(ReadSignedManifest(TPublicKey::Parse(key.PublicKey()), file, signature), EManifestError);
}

TEST_F(SignedManifest, AnotherKeyIsRefused)
{
    const std::string file = Write("m", bytes);
    const std::string signature = Write("m.minisig", key.Sign(file, "version=1031"));
    TScratchFolder other;
    const testsupport::TMinisignKey foreign{other.Path()};
    EXPECT_THROW(ReadSignedManifest(TPublicKey::Parse(foreign.PublicKey()), file, signature), ESignatureError);
}

} // namespace
