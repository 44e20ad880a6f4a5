#include "platform/framework/DiskSpace.h"
#include "platform/framework/FileStream.h"
#include "platform/install/DownloadPart.h"
#include "platform/install/ExtractPlan.h"
#include "platform/install/InstallError.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SmallDisk.h"
#include "tests/install/GameFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/statvfs.h>

// Disks that fill up and programs that run on: as Linux has them.
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testsupport::TSmallDisk;
void TooBigForTheDisk(const TGameFolder& game)
{
    TArchiveBuilder(game.Archive()).File("kalmoor", "new game").File("data/music.pak", Pattern(3000000), 0644).Write();
}

// Sizes read in 32 bits would see 1 MiB here and go ahead.
void Over4GiB(const TGameFolder& game) { WriteSparseZip64(game.Archive(), "data/huge.pak", (4ull << 30) + (1 << 20)); }

// A few bytes declared per file, but more files than the disk has inodes.
void ManySmallFiles(const TGameFolder& game)
{
    TArchiveBuilder archive(game.Archive());
    archive.File("kalmoor", "new game");
    for (int i = 0; i < 400; ++i)
        archive.File("many/f" + std::to_string(i), "x", 0644);
    archive.Write();
}

// Leaves the disk just the inodes that staging the archive and its journal
// take, so the first new folder made while files move into place finds the
// disk full.
void FullWhileMovingIntoPlace(const TGameFolder& game)
{
    TArchiveBuilder(game.Archive())
        .File("kalmoor", "new game")
        .File("readme.txt", "new readme\n", 0644)
        .File("fresh/sub/new.dat", "new data", 0644)
        .Write();
    const fs::path filler = fs::path(game.Game()).parent_path().parent_path() / "filler";
    fs::create_directory(filler);
    const unsigned long stagingNeeds = 1 + 3 + 1; // the staging folder, three files, the journal
    struct statvfs st {};
    for (int i = 0; statvfs(game.Game().c_str(), &st) == 0 && st.f_ffree > stagingNeeds; ++i)
        std::ofstream(filler / std::to_string(i));
    ASSERT_EQ(st.f_ffree, stagingNeeds);
}

struct TDiskCase {
    std::string Name;
    std::string MountOptions;
    void (*Arrange)(const TGameFolder& game);
    std::string Message;
};

// Names the row in test names and failure reports.
void PrintTo(const TDiskCase& row, std::ostream* out) { *out << row.Name; }

class UnzipOnASmallDisk : public ::testing::TestWithParam<TDiskCase> {};

TEST_P(UnzipOnASmallDisk, FailsWithItsReasonAndLeavesTheGameFolderAsItWas)
{
    const TSmallDisk disk(GetParam().MountOptions);
    if (disk.Path().empty())
        GTEST_SKIP() << disk.Reason();
    TGameFolder game(disk.Path());
    GetParam().Arrange(game);
    const TSnapshot before = game.Snapshot();

    EXPECT_THAT([&] { ExtractInto(game); },
                ::testing::ThrowsMessage<platform::EInstallError>(HasSubstr(GetParam().Message)));

    EXPECT_EQ(game.Snapshot(), before);
    EXPECT_THAT(game.Outside(), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Disks, UnzipOnASmallDisk, ::testing::Values(
    TDiskCase{"NotEnoughSpace", "size=2m", TooBigForTheDisk, "not enough disk space (needs 4 MB, 1 MB free)"},
    TDiskCase{"EntryOver4GiB", "size=8m", Over4GiB, "not enough disk space (needs 4098 MB, 7 MB free)"},
    TDiskCase{"FullWhileStaging", "size=4m,nr_inodes=256", ManySmallFiles, "\": No space left on device"},
    TDiskCase{"FullWhileMovingIntoPlace", "size=4m,nr_inodes=64", FullWhileMovingIntoPlace,
              "/game/fresh\": No space left on device"}),
    [](const auto& info) { return info.param.Name; });

// Players move big data folders to another disk and link them back.
TEST(UnzipHostile, SubfolderLinkedToAnotherDiskIsRefusedBeforeAnythingChanges)
{
    const TSmallDisk disk("size=4m");
    if (disk.Path().empty())
        GTEST_SKIP() << disk.Reason();
    TGameFolder game;
    fs::copy(game.Path("data"), disk.Path() + "/data", fs::copy_options::recursive);
    fs::remove_all(game.Path("data"));
    fs::create_directory_symlink(disk.Path() + "/data", game.Path("data"));
    TArchiveBuilder(game.Archive()).File("kalmoor", "new game").File("data/levels.dat", "new levels", 0644).Write();
    const TSnapshot before = game.Snapshot();
    const TSnapshot elsewhere = SnapshotOf(disk.Path());

    EXPECT_THAT([&] { ExtractInto(game); },
                ::testing::ThrowsMessage<platform::EInstallError>(HasSubstr(
                    "/game/data\" is on another disk than the game folder")));

    EXPECT_EQ(game.Snapshot(), before);
    EXPECT_EQ(SnapshotOf(disk.Path()), elsewhere);
    EXPECT_THAT(game.Outside(), ::testing::IsEmpty());
}

// On Linux the running program keeps the file it was started from while a
// new one takes its name, so writing in place ("Text file busy") is the fault.
TEST(UnzipHostile, ArchiveHoldingTheRunningUpdaterReplacesIt)
{
    TGameFolder game;
    fs::copy_file("/bin/sleep", game.Path("Update"));
    fs::permissions(game.Path("Update"), fs::perms(0755));
    testsupport::TChildProcess running(game.Path("Update"), {"60"});
    TArchiveBuilder(game.Archive()).File("Update", "#!/bin/sh\necho new updater\n", 0755).Write();

    ExtractInto(game);

    EXPECT_EQ(ReadFile(game.Path("Update")), "#!/bin/sh\necho new updater\n");
    running.Kill();
    EXPECT_EQ(running.Wait(), 128 + SIGKILL) << "the old updater should have run on until killed";
}

// A step that writes nothing more asks for no room, even of a disk fuller than the margin allows.
struct TNoRoomCase {
    const char* Name;
    void (*Step)(const std::string& disk);
};

void PrintTo(const TNoRoomCase& row, std::ostream* out) { *out << row.Name; }

void PartKeepsItsSize(const std::string& disk)
{
    platform::TFileStream file(disk + "/part", platform::TFileMode::fmCreate);
    file.Write("0123456789", 10);
    platform::TPartStream part(file, disk + "/part", 10, 0);
    part.SetSize(10);
}

void PlanOfStagedAndUnchangedFiles(const std::string& disk)
{
    platform::TPlannedEntry staged;
    staged.Entry.Size = 5000;
    staged.Path = "data/levels.dat";
    staged.Staged = 1;
    platform::TPlannedEntry unchanged;
    unchanged.Entry.Size = 5000;
    unchanged.Path = "readme.txt";
    unchanged.Unchanged = true;
    platform::CheckRoom({staged, unchanged}, disk);
}

class NoRoomOnAFullDisk : public ::testing::TestWithParam<TNoRoomCase> {};

TEST_P(NoRoomOnAFullDisk, IsAskedOfAStepThatWritesNothing)
{
    const TSmallDisk disk("size=1m");
    if (disk.Path().empty())
        GTEST_SKIP() << disk.Reason();
    std::ofstream(disk.Path() + "/filler") << std::string(128 << 10, 'f');
    ASSERT_LT(platform::DiskFree(disk.Path()), platform::RoomMargin);

    EXPECT_NO_THROW(GetParam().Step(disk.Path()));
}

INSTANTIATE_TEST_SUITE_P(Steps, NoRoomOnAFullDisk, ::testing::Values(
    TNoRoomCase{"PartKeepsItsSize", PartKeepsItsSize},
    TNoRoomCase{"PlanOfStagedAndUnchangedFiles", PlanOfStagedAndUnchangedFiles}),
    [](const auto& info) { return info.param.Name; });

} // namespace
