// Archives 7-Zip packed in Deflate64, installed through the whole
// installation: from the local headers while they arrive, and, with data
// descriptors, once the archive is complete.
#include "platform/framework/FileStream.h"
#include "platform/install/FileSystem.h"
#include "platform/zip/ZipError.h"
#include "tests/install/GameFolder.h"
#include "tests/support/Fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

using ::testing::HasSubstr;

// How the archive reaches the installation.
struct TDeflate64Case {
    // Ends up in the test's name through the lambda at the instantiation, so it must be unique
    // there and hold only letters, digits or underscores.
    const char* Name;
    const char* Archive;
    TArrival Arrival;
};

void PrintTo(const TDeflate64Case& row, std::ostream* out) { *out << row.Name; }


// Works on its own copy of the snapshot. Fixture folders are marked by a trailing slash that
// snapshot keys do not have, so "docs/" would be entered as "docs".
TSnapshot WithDeflate64Files(TSnapshot snapshot)
{
    for (const auto& [name, bytes] : Deflate64Files()) {
        if (name.back() == '/')
            snapshot[name.substr(0, name.size() - 1)] = {'d', "", FolderMode()};
        else
            snapshot[name] = {'f', bytes, 0644};
    }
    return snapshot;
}

// A failed read is recorded as a test failure, but the stamp is still returned and the test goes
// on.
platform::TFileStamp StampOf(const std::string& path)
{
    platform::TFileStamp stamp;
    EXPECT_EQ(platform::StampAt(path, stamp), 0) << path;
    return stamp;
}

class Deflate64 : public ::testing::TestWithParam<TDeflate64Case> {};

TEST_P(Deflate64, InstallsEveryFile)
{
    TGameFolder game;
    // Worked out before the install, so the files already in the game folder must survive it
    // unchanged too.
    const TSnapshot expected = WithDeflate64Files(game.Snapshot());

    InstallArriving(game, FixtureArchive(GetParam().Archive), GetParam().Arrival);

    EXPECT_EQ(game.Snapshot(), expected);
    EXPECT_THAT(game.Outside(), ::testing::IsEmpty());
}

// The comparison with installed files reads Deflate64 entries as any other.
TEST_P(Deflate64, LeavesIdenticalFilesAlone)
{
    TGameFolder game;
    // The first install is from disk in every case; only the second one, which meets the identical
    // files, arrives as the parameter says.
    InstallArriving(game, FixtureArchive(GetParam().Archive), TArrival::OnDisk);
    const TSnapshot expected = game.Snapshot();
    const platform::TFileStamp big = StampOf(game.Path("big.bin"));
    const platform::TFileStamp small = StampOf(game.Path("docs/small.txt"));
    // Changed after the expected snapshot was taken, so the second install has to restore this
    // file. That shows it really ran and did not simply skip everything.
    game.WriteFile("empty.txt", "changed");

    InstallArriving(game, FixtureArchive(GetParam().Archive), GetParam().Arrival);

    EXPECT_EQ(game.Snapshot(), expected);
    // Equal snapshots would not reveal a file rewritten with the same bytes; a new identity or a
    // new time does.
    for (const auto& [path, kept] : {std::pair{"big.bin", big}, std::pair{"docs/small.txt", small}}) {
        const platform::TFileStamp now = StampOf(game.Path(path));
        EXPECT_EQ(now.Id, kept.Id) << path;
        EXPECT_EQ(now.Modified, kept.Modified) << path;
        EXPECT_EQ(now.Changed, kept.Changed) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, Deflate64, ::testing::Values(
    TDeflate64Case{"OnDisk", "deflate64", TArrival::OnDisk},
    TDeflate64Case{"Downloaded", "deflate64", TArrival::Downloaded},
    TDeflate64Case{"DataDescriptorsOnDisk", "deflate64-descriptors", TArrival::OnDisk},
    TDeflate64Case{"DataDescriptorsDownloaded", "deflate64-descriptors", TArrival::Downloaded}),
    [](const auto& info) { return info.param.Name; });

// Where the record with this signature for the entry named starts.
size_t RecordOf(const std::string& archive, const char* signature, size_t nameAt, const std::string& name)
{
    // The signature's bytes may also turn up inside compressed data, so a hit counts only if the
    // name stands at nameAt: 30 in a local header, 46 in a central one. The search resumes one
    // byte after a miss. If nothing matches, the test is marked failed and 0 is returned.
    for (size_t at = archive.find(signature); at != std::string::npos; at = archive.find(signature, at + 1))
        if (archive.compare(at + nameAt, name.size(), name) == 0)
            return at;
    ADD_FAILURE() << name;
    return 0;
}

// The expected messages in the damaged cases spell this name out, so both have to change together.
const std::string Small = "docs/small.txt";

// Overwrites the start of docs/small.txt's stored data.
std::string WithData(const std::string& archive, const std::string& bytes)
{
    std::string damaged = archive;
    // The data starts after the 30 fixed bytes, the 14 of the name and the extra field, whose
    // length is the two bytes at offset 28. It is read from the local header because the central
    // one may carry a different extra field. The replacement is as long as what it covers, so
    // every other offset in the archive stays true.
    const size_t header = RecordOf(archive, "PK\3\4", 30, Small);
    uint16_t extra = 0;
    std::memcpy(&extra, archive.data() + header + 28, 2);
    damaged.replace(header + 30 + Small.size() + extra, bytes.size(), bytes);
    return damaged;
}

// Deflate reads from the lowest bit: 0xff gives a set last-block bit, then 11 as the type.
std::string Damaged(const std::string& archive)
{
    // Block type 3, which is none.
    return WithData(archive, "\xff");
}

// The length ff ff and its complement 00 00 agree, so the block header itself is valid and only
// the missing data can fail. The explicit size 5 keeps the zero bytes, at which a plain literal
// would end.
std::string CutShort(const std::string& archive)
{
    // A stored block of 65,535 bytes where 33 follow.
    return WithData(archive, std::string("\x01\xff\xff\x00\x00", 5));
}

std::string OtherCrc(const std::string& archive)
{
    // Both headers agree, and the data does not.
    std::string damaged = archive;
    // The CRC is at offset 14 in the local header and 16 in the central one; flipping the same bit
    // in both keeps them equal.
    damaged[RecordOf(archive, "PK\3\4", 30, Small) + 14] ^= 1;
    damaged[RecordOf(archive, "PK\1\2", 46, Small) + 16] ^= 1;
    return damaged;
}

struct TDamagedCase {
    const char* Name;
    const char* Archive;
    // Run on the fixture's bytes inside the test, before either install.
    std::string (*Damage)(const std::string& archive);
    const char* Message;
};

void PrintTo(const TDamagedCase& row, std::ostream* out) { *out << row.Name; }

class Deflate64Damaged : public ::testing::TestWithParam<TDamagedCase> {};

// One game folder takes both failing installs in turn, and the snapshot afterwards has to match
// the state before the first, so neither may leave anything behind.
TEST_P(Deflate64Damaged, LeavesTheGameFolderAsItWas)
{
    TGameFolder game;
    const TSnapshot before = game.Snapshot();
    const std::string archive = GetParam().Damage(FixtureArchive(GetParam().Archive));

    for (const TArrival arrival : {TArrival::OnDisk, TArrival::Downloaded})
        EXPECT_THAT([&] { InstallArriving(game, archive, arrival); },
                    ::testing::ThrowsMessage<platform::EZipError>(HasSubstr(GetParam().Message)));

    EXPECT_EQ(game.Snapshot(), before);
    EXPECT_THAT(game.Outside(), ::testing::IsEmpty());
}

// OtherCrc is paired only with the plain archive: with data descriptors the CRC follows the data,
// and its field in the local header is not the one that counts.
INSTANTIATE_TEST_SUITE_P(Archives, Deflate64Damaged, ::testing::Values(
    TDamagedCase{"Damaged", "deflate64", Damaged, "entry \"docs/small.txt\": Compressed data invalid"},
    TDamagedCase{"CutShort", "deflate64", CutShort, "entry \"docs/small.txt\": Compressed data invalid"},
    TDamagedCase{"OtherCrc", "deflate64", OtherCrc, "entry \"docs/small.txt\": CRC error"},
    TDamagedCase{"DamagedWithDataDescriptors", "deflate64-descriptors", Damaged,
                 "entry \"docs/small.txt\": Compressed data invalid"}),
    [](const auto& info) { return info.param.Name; });

} // namespace
