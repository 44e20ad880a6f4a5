#include "platform/framework/FileStream.h"
#include "platform/install/FileSystem.h"
#include "platform/zip/EntryData.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/install/GameFolder.h"
#include "tests/install/WriterArchives.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using platform::TFileMode;
using platform::TFileStream;
using platform::TStream;

// How the archive reaches the installation.
enum class TArrival { OnDisk, Downloaded, GoneOnFromAPart };

struct TUnchangedCase {
    const char* Name;
    TArrival Arrival;
};

void PrintTo(const TUnchangedCase& row, std::ostream* out) { *out << row.Name; }

class UnchangedFiles : public ::testing::TestWithParam<TUnchangedCase> {};

platform::TFileStamp StampOf(const std::string& path)
{
    // A failed look is recorded without ending the test, and the stamp is returned as StampAt left
    // it.
    platform::TFileStamp stamp;
    EXPECT_EQ(platform::StampAt(path, stamp), 0) << path;
    return stamp;
}

// Installs the archive `bytes` as the row has it arrive.
void Install(const TGameFolder& game, const std::string& bytes, TArrival arrival)
{
    platform::TZipMaster zip;
    Aim(zip, game);
    if (arrival == TArrival::OnDisk) {
        WriteFile(game.Archive(), bytes);
    } else {
        // What the download client does, from the start or after the first half it already holds.
        const size_t present = arrival == TArrival::GoneOnFromAPart ? bytes.size() / 2 : 0;
        TFileStream file(game.Archive(), TFileMode::fmCreate);
        file.Write(bytes.data(), present);
        TStream& arriving = zip.Receive(file, present, bytes.size());
        arriving.Seek(static_cast<int64_t>(present));
        arriving.SetSize(static_cast<int64_t>(bytes.size()));
        arriving.Write(bytes.data() + present, bytes.size() - present);
    }
    zip.Extract();
}

uint32_t CrcOf(const std::string& bytes) { return platform::Crc32(0, bytes.data(), bytes.size()); }

// An installed file with the entry's size and CRC stays as it is: same inode,
// same times. Same size with other bytes, another size, or other permissions
// the entry carries: replaced.
// With `descriptors`, every local header says a data descriptor follows its
// data: the workers leave every entry, and each is compared and staged once
// the archive is complete, the same way.
void ExpectOnlyChangedFilesReplaced(TArrival arrival, bool descriptors)
{
    TGameFolder game;
    const std::string levels = Pattern(3000000);
    game.WriteFile("data/levels.dat", levels);
    game.WriteFile("readme.txt", "old readme\n");
    game.WriteFile("kalmoor", "#!/bin/sh\n", 0644);
    game.WriteFile("notes.txt", "short");
    TArchiveBuilder(game.Archive())
        .File("readme.txt", "new readme\n", 0644)
        .File("kalmoor", "#!/bin/sh\n", 0755)
        .File("notes.txt", "a longer note", 0644)
        .File("data/levels.dat", levels, 0644)
        .Write();
    if (descriptors)
        for (const char* name : {"readme.txt", "kalmoor", "notes.txt", "data/levels.dat"})
            PatchLocalHeader(game.Archive(), name, 6, std::string("\x08\x00", 2));
    const std::string bytes = ReadFile(game.Archive());
    TSnapshot expected = game.Snapshot();
    expected["readme.txt"].Bytes = "new readme\n";
    expected["kalmoor"].Mode = 0755;
    expected["notes.txt"].Bytes = "a longer note";
    const platform::TFileStamp kept = StampOf(game.Path("data/levels.dat"));
    const platform::TFileStamp replaced = StampOf(game.Path("readme.txt"));

    Install(game, bytes, arrival);

    EXPECT_EQ(game.Snapshot(), expected);
    const platform::TFileStamp now = StampOf(game.Path("data/levels.dat"));
    EXPECT_EQ(now.Id, kept.Id);
    EXPECT_EQ(now.Modified, kept.Modified);
    EXPECT_EQ(now.Changed, kept.Changed);
    EXPECT_NE(StampOf(game.Path("readme.txt")).Id, replaced.Id);
}

TEST_P(UnchangedFiles, AreLeftAsTheyAre)
{
    ExpectOnlyChangedFilesReplaced(GetParam().Arrival, false);
}

TEST_P(UnchangedFiles, AreLeftAsTheyAreBehindDataDescriptors)
{
    ExpectOnlyChangedFilesReplaced(GetParam().Arrival, true);
}

// Entries with data descriptors after their data (Info-ZIP's "zip -fd"),
// which the workers leave to the installation: an installed file of the
// entry's size and CRC-32 whose bytes differ (four of them solved for the
// CRC) is replaced all the same, the small and the large one.
TEST_P(UnchangedFiles, ACrcTwinOfAnEntryWithADataDescriptorIsReplaced)
{
    TGameFolder game;
    const std::string bytes = WriterArchiveBytes("zip-fd.zip");
    ASSERT_FALSE(bytes.empty());
    const std::string readme = "Kalmoor 1.5\n", levels = WriterLevels();
    std::string trojanLevels = levels;
    trojanLevels.replace(0, 8, "Trojan!!");
    const std::map<std::string, std::pair<std::string, std::string>> files{
        {"readme.txt", {readme, SameCrc("Trojan 1.5\n\n", readme)}},
        {"data/levels.dat", {levels, SameCrc(trojanLevels, levels)}}};
    for (const auto& [path, file] : files) {
        const auto& [genuine, twin] = file;
        ASSERT_NE(twin, genuine);
        ASSERT_EQ(twin.size(), genuine.size());
        ASSERT_EQ(CrcOf(twin), CrcOf(genuine));
        game.WriteFile(path, twin);
    }

    Install(game, bytes, GetParam().Arrival);

    // Compared as a whole: a file of 300 KB would fill the failure report.
    for (const auto& [path, file] : files)
        EXPECT_TRUE(ReadFile(game.Path(path)) == file.first) << path << " kept its other bytes";
}

// An unchanged file's entry is still checked: damaged data refuses the archive as before.
TEST(UnchangedFiles, ADamagedEntryOfAnUnchangedFileRefusesTheArchive)
{
    TGameFolder game;
    const std::string music = Pattern(200000);
    game.WriteFile("music.pak", music);
    game.WriteFile("readme.txt", "old readme\n");
    // The music is stored as it is, so a piece of it can be found in the archive by a plain
    // search.
    TArchiveBuilder(game.Archive()).StoredFile("music.pak", music, 0644).File("readme.txt", "new readme\n", 0644).Write();
    std::string bytes = ReadFile(game.Archive());
    const size_t inData = bytes.find(music.substr(1000, 64));
    ASSERT_NE(inData, std::string::npos);
    // The size stays the same, but the entry's data no longer fits its CRC, while the installed
    // music.pak still does.
    bytes[inData] ^= 0x01;
    WriteFile(game.Archive(), bytes);
    const TSnapshot before = game.Snapshot();

    EXPECT_THROW(ExtractInto(game), std::exception);
    EXPECT_EQ(game.Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Installs, UnchangedFiles,
                         ::testing::Values(TUnchangedCase{"OfAnArchiveOnDisk", TArrival::OnDisk},
                                           TUnchangedCase{"WhileTheArchiveArrives", TArrival::Downloaded},
                                           TUnchangedCase{"GoingOnFromAPart", TArrival::GoneOnFromAPart}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
