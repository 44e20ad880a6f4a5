#include "platform/install/LocalStaging.h"
#include "platform/zip/ZipError.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/Fixtures.h"
#include "tests/install/GameFolder.h"
#ifndef _WIN32
#include "tests/install/WithoutRootOverride.h"
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>

namespace {

using namespace std::string_literals;
using platform::TLocalStager;
using platform::TStagingFolder;

// For each entry, whether its staged file holds what the archive holds.
std::map<std::string, std::string> Staged(const TLocalStager::TResult& result,
                                          const std::map<std::string, std::string>& files,
                                          const TStagingFolder& staging)
{
    std::map<std::string, std::string> seen;
    for (const platform::TLocalEntry& entry : result.Entries) {
        const auto file = files.find(entry.Name);
        if (!entry.Staged)
            seen[entry.Name] = "not staged";
        else if (file == files.end())
            seen[entry.Name] = "staged, not in the archive";
        else
            seen[entry.Name] = ReadFile(staging.PathOf(*entry.Staged)) == file->second ? "staged" : "staged, other bytes";
    }
    return seen;
}

TEST(LocalStaging, StagesEveryFileOfAFinishedArchive)
{
    TGameFolder game;
    const std::map<std::string, std::string> files{
        {"kalmoor", "new game"}, {"data/levels.dat", Pattern(3000000)}, {"empty.txt", ""}};
    TArchiveBuilder(game.Archive())
        .File("kalmoor", files.at("kalmoor"))
        .StoredFile("data/stored.bin", "kept as it is")
        .File("data/levels.dat", files.at("data/levels.dat"))
        .File("empty.txt", "")
        .Folder("tools/")
        .Write();
    TStagingFolder staging(game.Game());
    TLocalStager stager(game.Archive(), staging);
    std::map<std::string, std::string> withStored = files;
    withStored["data/stored.bin"] = "kept as it is";
    const TLocalStager::TResult result = stager.Finish();
    EXPECT_TRUE(result.Whole);
    const std::map<std::string, std::string> expected{{"kalmoor", "staged"},
                                                       {"data/stored.bin", "staged"},
                                                       {"data/levels.dat", "staged"},
                                                       {"empty.txt", "staged"},
                                                       {"tools/", "not staged"}};
    EXPECT_EQ(Staged(result, withStored, staging), expected);
}

// 7-Zip's Deflate64 entries are staged from their local headers as deflated ones are.
TEST(LocalStaging, StagesDeflate64)
{
    TGameFolder game;
    WriteFile(game.Archive(), FixtureArchive("deflate64"));
    TStagingFolder staging(game.Game());
    TLocalStager stager(game.Archive(), staging);
    const TLocalStager::TResult result = stager.Finish();
    EXPECT_TRUE(result.Whole);
    const std::map<std::string, std::string> expected{
        {"big.bin", "staged"}, {"docs/", "not staged"}, {"docs/small.txt", "staged"}, {"empty.txt", "staged"}};
    EXPECT_EQ(Staged(result, Deflate64Files(), staging), expected);
}

// bzip2 entries are staged from their local headers too, on every system.
TEST(LocalStaging, StagesBzip2)
{
    TGameFolder game;
    const std::map<std::string, std::string> files{{"data/levels.dat", Pattern(3000000)}, {"empty.txt", ""}};
    TArchiveBuilder(game.Archive())
        .Bzip2File("data/levels.dat", files.at("data/levels.dat"), 0644)
        .Bzip2File("empty.txt", "", 0644)
        .Write();
    TStagingFolder staging(game.Game());
    TLocalStager stager(game.Archive(), staging);
    const TLocalStager::TResult result = stager.Finish();
    EXPECT_TRUE(result.Whole);
    const std::map<std::string, std::string> expected{{"data/levels.dat", "staged"}, {"empty.txt", "staged"}};
    EXPECT_EQ(Staged(result, files, staging), expected);
}

struct TArrivalCase {
    std::string Name;
    // Bytes written before the writer gives up on this pass; 0 for none.
    size_t AbandonAfter;
    std::map<std::string, std::string> Expected;
};

void PrintTo(const TArrivalCase& row, std::ostream* out) { *out << row.Name; }

class ArchiveArriving : public ::testing::TestWithParam<TArrivalCase> {};

// The archive file grows piece by piece, as while it is downloaded, and the
// stager hears of each piece only once it is written.
TEST_P(ArchiveArriving, StagesWhatArrivedWhole)
{
    TGameFolder game;
    const std::map<std::string, std::string> files{{"kalmoor", "new game"},
                                                   {"data/levels.dat", Pattern(3000000)},
                                                   {"data/music.pak", "stored music " + Pattern(500000)}};
    TArchiveBuilder(game.Archive())
        .File("kalmoor", files.at("kalmoor"))
        .StoredFile("data/music.pak", files.at("data/music.pak"))
        .File("data/levels.dat", files.at("data/levels.dat"))
        .Write();
    const std::string bytes = ReadFile(game.Archive());
    const size_t end = GetParam().AbandonAfter > 0 ? GetParam().AbandonAfter : bytes.size();
    std::ofstream archive(game.Archive(), std::ios::binary | std::ios::trunc);
    TStagingFolder staging(game.Game());
    TLocalStager stager(game.Archive(), staging);
    stager.Expect(bytes.size());
    static const size_t pieces[] = {3, 65521, 1, 131071, 17};
    for (size_t at = 0, piece = 0; at < end; ++piece) {
        const size_t count = std::min(pieces[piece % std::size(pieces)], end - at);
        archive.write(bytes.data() + at, static_cast<std::streamsize>(count)).flush();
        at += count;
        stager.Arrived(at);
    }
    if (GetParam().AbandonAfter > 0)
        stager.Abandon();

    EXPECT_EQ(Staged(stager.Finish(), files, staging), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Pieces, ArchiveArriving, ::testing::Values(
    TArrivalCase{"Whole", 0, {{"kalmoor", "staged"}, {"data/music.pak", "staged"}, {"data/levels.dat", "staged"}}},
    // What was staged before counts for nothing: the bytes may come again otherwise.
    TArrivalCase{"AbandonedPartWay", 300000, {}}),
    [](const auto& info) { return info.param.Name; });

// What is at the entry's name in the game folder before the staging.
enum class TInstalled { Nothing, File, UnreadableFile, Folder };

struct TComparedCase {
    std::string Name;
    bool Stored;
    TInstalled Installed;
    // The installed file's bytes, made from the entry's.
    std::string (*Bytes)(const std::string& entry);
    // A byte of the entry's data flipped in the archive, and in the installed file.
    bool Damaged;
    std::string Expected;
};

void PrintTo(const TComparedCase& row, std::ostream* out) { *out << row.Name; }

class ComparedWithTheInstalledFile : public ::testing::TestWithParam<TComparedCase> {};

// More than a few of the pieces the entry is read and inflated in.
const std::string WorldBytes = "world " + Pattern(2000000);

std::string Flipped(std::string bytes, size_t at)
{
    bytes[at] ^= 0x01;
    return bytes;
}

// The workers compare the entry's bytes with the installed file as they
// inflate them: a file that holds every one is left alone, any other is
// staged whole, with the bytes both share copied from the installed file.
TEST_P(ComparedWithTheInstalledFile, StagesOnlyAFileThatDiffers)
{
    const TComparedCase& row = GetParam();
    TGameFolder game;
    std::string entry = WorldBytes;
    TArchiveBuilder archive(game.Archive());
    if (row.Stored)
        archive.StoredFile("data/world.dat", entry);
    else
        archive.File("data/world.dat", entry);
    archive.Write();
    if (row.Damaged) {
        std::string bytes = ReadFile(game.Archive());
        const size_t at = bytes.find(entry.substr(600000, 64));
        ASSERT_NE(at, std::string::npos) << "the damage needs stored data";
        bytes[at] ^= 0x01;
        WriteFile(game.Archive(), bytes);
        entry[600000] ^= 0x01;
    }
    const std::string installedPath = game.Path("data/world.dat");
    const std::string installed = row.Bytes(entry);
    if (row.Installed == TInstalled::Folder)
        game.WriteFile("data/world.dat/inside.txt", "a folder");
    else if (row.Installed != TInstalled::Nothing)
        game.WriteFile("data/world.dat", installed, row.Installed == TInstalled::UnreadableFile ? 0 : 0644);
    platform::TFileStamp before;
    if (row.Installed == TInstalled::File) {
        ASSERT_EQ(platform::StampAt(installedPath, before), 0);
    }

    std::optional<TLocalStager::TResult> result;
    {
#ifdef _WIN32
        if (row.Installed == TInstalled::UnreadableFile)
            GTEST_SKIP() << "Windows gives every file's owner the right to read it";
#else
        // The workers start without root's right to read any file, as a player's.
        const TWithoutRootOverride player;
#endif
        TStagingFolder staging(game.Game());
        TLocalStager stager(game.Archive(), staging, [&](const std::string& name) {
            return name == "data/world.dat" ? installedPath : std::string();
        });
        result = stager.Finish();
        ASSERT_EQ(result->Entries.size(), 1u);
        std::string seen;
        if (result->Unchanged.contains(0))
            seen = result->Unchanged.at(0) == before ? "unchanged" : "unchanged, another file";
        else if (result->Entries[0].Staged)
            seen = ReadFile(staging.PathOf(*result->Entries[0].Staged)) == WorldBytes ? "staged" : "staged, other bytes";
        else
            seen = "not staged";
        EXPECT_EQ(seen, row.Expected);
        EXPECT_FALSE(result->Unchanged.contains(0) && result->Entries[0].Staged) << "both unchanged and staged";
    }
    if (row.Installed == TInstalled::File) {
        EXPECT_EQ(ReadFile(installedPath), installed) << "the installed file changed";
    }
}

std::string Same(const std::string& entry) { return entry; }

INSTANTIATE_TEST_SUITE_P(Edges, ComparedWithTheInstalledFile, ::testing::Values(
    TComparedCase{"Identical", false, TInstalled::File, Same, false, "unchanged"},
    TComparedCase{"IdenticalStored", true, TInstalled::File, Same, false, "unchanged"},
    TComparedCase{"EqualUpToItsLastByte", false, TInstalled::File,
                  [](const std::string& entry) { return Flipped(entry, entry.size() - 1); }, false, "staged"},
    TComparedCase{"EqualInAPrefixLongerThanOnePiece", false, TInstalled::File,
                  [](const std::string& entry) { return Flipped(entry, 700001); }, false, "staged"},
    TComparedCase{"EqualInAPrefixLongerThanOnePieceStored", true, TInstalled::File,
                  [](const std::string& entry) { return Flipped(entry, 700001); }, false, "staged"},
    TComparedCase{"SameSizeOtherFirstByte", false, TInstalled::File,
                  [](const std::string& entry) { return Flipped(entry, 0); }, false, "staged"},
    TComparedCase{"InstalledFileShorter", false, TInstalled::File,
                  [](const std::string& entry) { return entry.substr(0, 1000000); }, false, "staged"},
    TComparedCase{"InstalledFileLonger", false, TInstalled::File,
                  [](const std::string& entry) { return entry + "more"; }, false, "staged"},
    TComparedCase{"InstalledFileEmpty", false, TInstalled::File,
                  [](const std::string&) { return std::string(); }, false, "staged"},
    TComparedCase{"InstalledFileUnreadable", false, TInstalled::UnreadableFile, Same, false, "staged"},
    TComparedCase{"FolderInstalled", false, TInstalled::Folder, Same, false, "staged"},
    TComparedCase{"NothingInstalled", false, TInstalled::Nothing, Same, false, "staged"},
    // The data is checked as for staging: bytes equal to the installed file's prove nothing.
    TComparedCase{"EqualToDamagedData", true, TInstalled::File, Same, true, "not staged"},
    TComparedCase{"DamagedDataAfterTheFirstDifference", true, TInstalled::File,
                  [](const std::string& entry) { return Flipped(entry, 0); }, true, "not staged"}),
    [](const auto& info) { return info.param.Name; });

const std::string Levels = "new levels " + Pattern(20000);

// Good entries first, so that a careless installer would already have changed
// the game folder when it meets the forged one.
TArchiveBuilder& GoodStart(TArchiveBuilder& archive)
{
    return archive.File("kalmoor", "#!/bin/sh\necho new game\n", 0755).File("readme.txt", "new readme\n", 0644);
}

void Plain(const TGameFolder& game)
{
    TArchiveBuilder archive(game.Archive());
    GoodStart(archive).StoredFile("data/levels.dat", Levels, 0644).Write();
}

// A reader of local headers sees the one entry, the directory only the other.
void HiddenEntry(const TGameFolder& game)
{
    TArchiveBuilder archive(game.Archive());
    GoodStart(archive).StoredFile("data/forged.dat", "not listed").StoredFile("data/levels.dat", Levels, 0644).Write();
    Unlist(game.Archive(), "data/forged.dat");
}

// An unlisted copy under the listed name, ahead of the listed one, with the
// same size and CRC: only its bytes differ.
void HiddenCopyFirst(const TGameFolder& game)
{
    TArchiveBuilder archive(game.Archive());
    GoodStart(archive)
        .StoredFile("data/levels.daX", SameCrc(std::string(Levels.size(), 'F'), Levels), 0644)
        .StoredFile("data/levels.dat", Levels, 0644)
        .Write();
    Unlist(game.Archive(), "data/levels.daX");
    ReplaceName(game.Archive(), "data/levels.daX", "data/levels.dat");
}

// The directory's copy of data/levels.dat lies inside the data of another
// entry, where libzip's check finds it whole; its own header stays after.
void CopyInside(const TGameFolder& game)
{
    TArchiveBuilder archive(game.Archive());
    GoodStart(archive)
        .StoredFile("data/box.bin", std::string(Levels.size() + 1000, 'b'), 0644)
        .StoredFile("data/levels.dat", Levels, 0644)
        .Write();
    ListCopyInside(game.Archive(), "data/levels.dat", "data/box.bin");
}

// As above without the header after: a walk through the local headers never meets it.
void OnlyInside(const TGameFolder& game)
{
    CopyInside(game);
    CutLastEntry(game.Archive(), "data/levels.dat");
}

std::string Mismatch(const std::string& name)
{
    return "entry \"" + name + "\" does not match the archive's directory";
}

struct TForgedCase {
    std::string Name;
    void (*Arrange)(const TGameFolder& game);
    // Bytes written over data/levels.dat's local header from PatchAt on, if any.
    size_t PatchAt;
    std::string Patch;
    std::string Message;
};

void PrintTo(const TForgedCase& row, std::ostream* out) { *out << row.Name; }

class ForgedArchive : public ::testing::TestWithParam<TForgedCase> {};

TEST_P(ForgedArchive, IsRefusedWholeAndChangesNothing)
{
    TGameFolder game;
    GetParam().Arrange(game);
    if (!GetParam().Patch.empty())
        PatchLocalHeader(game.Archive(), "data/levels.dat", GetParam().PatchAt, GetParam().Patch);
    const TSnapshot before = game.Snapshot();

    EXPECT_THAT([&] { ExtractInto(game); },
                ::testing::ThrowsMessage<platform::EZipError>(::testing::StrEq(GetParam().Message)));

    EXPECT_EQ(game.Snapshot(), before);
    EXPECT_THAT(game.Outside(), ::testing::IsEmpty());
}

// Local header: CRC at 14, compressed size at 18, size at 22, name at 30.
// Where the directory's copy is the one header libzip reads, its check
// refuses a header that differs; where a copy elsewhere satisfies libzip,
// the comparison with the local headers does.
INSTANTIATE_TEST_SUITE_P(Headers, ForgedArchive, ::testing::Values(
    TForgedCase{"HiddenEntry", HiddenEntry, 0, "", Mismatch("data/forged.dat")},
    TForgedCase{"HiddenCopyWithTheSameCrc", HiddenCopyFirst, 0, "", Mismatch("data/levels.dat")},
    TForgedCase{"ListedEntryOnlyInsideAnother", OnlyInside, 0, "", Mismatch("data/levels.dat")},
    TForgedCase{"NameDiffersFromTheCopyInside", CopyInside, 30, "data/levels.daX", Mismatch("data/levels.dat")},
    TForgedCase{"CrcDiffersFromTheCopyInside", CopyInside, 14, "\xDE\xAD\xBE\xEF"s, Mismatch("data/levels.dat")},
    TForgedCase{"SizesDifferFromTheCopyInside", CopyInside, 18, "\x05\0\0\0\x05\0\0\0"s, Mismatch("data/levels.dat")},
    TForgedCase{"NameDiffers", Plain, 30, "data/levels.daX", "Zip archive inconsistent"},
    TForgedCase{"CrcDiffers", Plain, 14, "\xDE\xAD\xBE\xEF"s, "Zip archive inconsistent"},
    TForgedCase{"SizeDiffers", Plain, 22, "\x05\0\0\0"s, "Zip archive inconsistent"},
    TForgedCase{"CompressedSizeDiffers", Plain, 18, "\x05\0\0\0"s, "Zip archive inconsistent"}),
    [](const auto& info) { return info.param.Name; });

// The copy inside another entry is no forgery by itself: both headers agree.
TEST(ForgedArchive, SecondCopyThatAgreesIsInstalled)
{
    TGameFolder game;
    CopyInside(game);

    ExtractInto(game);

    EXPECT_EQ(ReadFile(game.Path("data/levels.dat")), Levels);
    EXPECT_EQ(ReadFile(game.Path("data/box.bin")).substr(0, 4), "PK\x03\x04");
}

} // namespace
