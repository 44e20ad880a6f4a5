#include "platform/framework/ShownPath.h"
#include "platform/install/InstallError.h"
#include "platform/install/Recovery.h"
#include "platform/zip/ZipError.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/install/GameFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

// What a staging folder left in the game folder holds decides what the next
// start does; these are folders no installation made, planted by an archive
// or by hand, and folders that cannot be dealt with.

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// One record of a journal: the change ('D', 'A' or 'R'), the target below the
// game folder and the names inside the staging folder.
struct TRecord {
    char Change;
    std::string Target;
    std::string Staged;
    std::string Backup;
};

// Writes a staging folder with a journal of these records, as an installation
// cut short after its journal writes one; `files` are made inside it.
std::string PlantStagingFolder(const TGameFolder& game, const std::string& name, const std::vector<TRecord>& records,
                               const std::map<std::string, std::string>& files = {})
{
    const std::string folder = game.Path(name);
    fs::create_directory(folder);
    std::string journal = "kalmoor-update-journal 1\n";
    for (const TRecord& record : records)
        journal += record.Change + record.Target + '\0' + record.Staged + '\0' + record.Backup + '\0' + '\n';
    journal += "E\n";
    WriteFile(folder + "/journal", journal);
    for (const auto& [file, bytes] : files)
        WriteFile(folder + "/" + file, bytes);
    return folder;
}

std::string Recover(const TGameFolder& game)
{
    try {
        platform::RecoverInterruptedUpdates(game.Game(), game.Path("Kalmoor-Update.zip"));
    } catch (const platform::EInstallError& error) {
        return error.what();
    }
    return {};
}

struct TPlanted {
    std::string Name;
    std::vector<TRecord> Records;
    std::map<std::string, std::string> Files; // inside the staging folder
};

void PrintTo(const TPlanted& row, std::ostream* out) { *out << row.Name; }

class PlantedJournal : public ::testing::TestWithParam<TPlanted> {};

// Beside the game folder lie a file and an empty folder a journal could name.
TEST_P(PlantedJournal, IsNotObeyedAndItsFolderIsLeftAsItIs)
{
    TGameFolder game;
    const std::string victim = game.Path("../victim.txt");
    WriteFile(victim, "the player's own file");
    fs::create_directory(game.Path("../victim-folder"));
    const std::string planted = PlantStagingFolder(game, ".kalmoor-update-planted", GetParam().Records, GetParam().Files);
    TSnapshot expected = game.Snapshot();
#ifdef _WIN32
    // Windows locks a folder through a hidden file in it, made by taking the lock.
    expected[".kalmoor-update-planted/.lock"] = {'f', "", 0};
#endif

    const std::string message = Recover(game);

    EXPECT_EQ(message, "The folder \"" + platform::ShownPath(planted) +
                           "\" holds a list of changes that no update wrote; it is left as it is");
    EXPECT_EQ(ReadFile(victim), "the player's own file");
    EXPECT_TRUE(fs::is_directory(game.Path("../victim-folder")));
    EXPECT_EQ(game.Snapshot(), expected);
}

INSTANTIATE_TEST_SUITE_P(Recovery, PlantedJournal, ::testing::Values(
    TPlanted{"AddedFileOutside", {{'A', "../victim.txt", "7", ""}}, {}},
    TPlanted{"ReplacedFileOutside", {{'R', "../victim.txt", "1", "old-1"}}, {{"old-1", "planted"}}},
    TPlanted{"FolderOutside", {{'D', "../victim-folder", "", ""}}, {}},
    TPlanted{"BackupOutside", {{'R', "readme.txt", "1", "../../victim.txt"}}, {}},
    TPlanted{"StagedNameOutside", {{'A', "readme.txt", "../../victim.txt", ""}}, {}},
    TPlanted{"TargetWithBackslashes", {{'A', "..\\victim.txt", "7", ""}}, {}},
    TPlanted{"TargetInsideAStagingFolder", {{'A', ".kalmoor-update-planted/journal", "7", ""}}, {}},
    TPlanted{"TargetInsideThePartFolder", {{'A', ".kalmoor-download/part", "7", ""}}, {}},
    TPlanted{"UnknownChange", {{'X', "readme.txt", "1", "old-1"}}, {{"old-1", "planted"}}},
    TPlanted{"BackupOfAnotherName", {{'R', "readme.txt", "1", "old-2"}}, {{"old-2", "planted"}}},
    TPlanted{"ALaterRecordOutside", {{'D', "newfolder", "", ""}, {'A', "../victim.txt", "7", ""}}, {}}),
    [](const auto& info) { return info.param.Name; });

#ifndef _WIN32
// A journal outside, named by a link as the journal, would be obeyed as the
// planted folder's own: here it undoes the player's readme.
TEST(Recovery, AJournalThatIsALinkIsNotFollowed)
{
    TGameFolder game;
    const std::string outside = game.Path("../outside-journal");
    WriteFile(outside, "kalmoor-update-journal 1\nAreadme.txt" + std::string(1, '\0') + "7" + std::string(2, '\0') +
                           "\nE\n");
    const std::string planted = game.Path(".kalmoor-update-linked");
    fs::create_directory(planted);
    fs::create_symlink(outside, planted + "/journal");
    const TSnapshot before = SnapshotOf(game.Path(".."));

    const std::string message = Recover(game);

    EXPECT_EQ(message, "The folder \"" + platform::ShownPath(planted) +
                           "\" holds a list of changes that no update wrote; it is left as it is");
    EXPECT_EQ(SnapshotOf(game.Path("..")), before);
}
#endif

// A long path is shown as every other message shows it, start and end.
TEST(Recovery, AMessageShowsALongFolderAsTheOthersDo)
{
    const TGameFolder outer;
    const std::string parent = outer.Path(std::string(80, 'p'));
    fs::create_directory(parent);
    TGameFolder game(parent);
    const std::string planted = PlantStagingFolder(game, ".kalmoor-update-planted", {{'X', "readme.txt", "1", ""}}, {});
    ASSERT_NE(platform::ShownPath(planted), planted);

    EXPECT_EQ(Recover(game), "The folder \"" + platform::ShownPath(planted) +
                                 "\" holds a list of changes that no update wrote; it is left as it is");
}

TEST(Recovery, AFolderThatCannotBeDealtWithKeepsNoneOfTheOthersFromIt)
{
    TGameFolder game;
    const std::string planted = PlantStagingFolder(game, ".kalmoor-update-a", {{'A', "../victim.txt", "7", ""}});
    // A run cut short before its journal was written; and a download cut short.
    fs::create_directory(game.Path(".kalmoor-update-b"));
    WriteFile(game.Path(".kalmoor-update-b/0"), "half a staged file");
    WriteFile(game.Path("Kalmoor-Update.zip"), "half an archive");

    const std::string message = Recover(game);

    EXPECT_THAT(message, HasSubstr(platform::ShownPath(planted)));
    EXPECT_FALSE(fs::exists(game.Path(".kalmoor-update-b")));
    EXPECT_FALSE(fs::exists(game.Path("Kalmoor-Update.zip")));
    EXPECT_TRUE(fs::exists(planted));
}

// The game wrote a file into a folder the update had made; the update is undone
// around it, so the next start does not meet the same folder again.
TEST(Recovery, AFolderThatGainedAFileStaysWithItAndTheUndoCompletes)
{
    TGameFolder game;
    const TSnapshot before = game.Snapshot();
    WriteFile(game.Path("maps/new.map"), "new map");
    WriteFile(game.Path("maps/settings.ini"), "written by the game");
    PlantStagingFolder(game, ".kalmoor-update-c", {{'D', "maps", "", ""}, {'A', "maps/new.map", "0", ""}});

    EXPECT_EQ(Recover(game), "");

    EXPECT_EQ(ReadFile(game.Path("maps/settings.ini")), "written by the game");
    fs::remove_all(game.Path("maps"));
    EXPECT_EQ(game.Snapshot(), before);
    EXPECT_EQ(Recover(game), "");
}

struct TReservedEntry {
    std::string Name;
    std::string Entry;
};

void PrintTo(const TReservedEntry& row, std::ostream* out) { *out << row.Name; }

class ReservedEntry : public ::testing::TestWithParam<TReservedEntry> {};

// An archive that would put a journal of its own where the next start reads one.
TEST_P(ReservedEntry, RefusesTheArchiveBeforeAnythingChanges)
{
    TGameFolder game;
    TArchiveBuilder(game.Archive())
        .File("readme.txt", "new readme\n", 0644)
        .File(GetParam().Entry, "kalmoor-update-journal 1\n", 0644)
        .File(GetParam().Entry + "-old", "planted", 0644)
        .Write();
    const TSnapshot before = game.Snapshot();

    EXPECT_THAT([&] { ExtractInto(game); },
                ::testing::ThrowsMessage<platform::EZipError>(::testing::StrEq(
                    "entry \"" + GetParam().Entry + "\" has a name reserved for the updater's own files")));
    EXPECT_EQ(game.Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Unzip, ReservedEntry, ::testing::Values(
    TReservedEntry{"Journal", ".kalmoor-update-x/journal"},
    TReservedEntry{"OtherLetterCase", ".Kalmoor-UPDATE-x/journal"},
    TReservedEntry{"BehindADot", "./.kalmoor-update-x/old-0"},
    TReservedEntry{"Backslashes", ".KALMOOR-update-x\\0"},
    TReservedEntry{"BarePrefix", ".kalmoor-update-"},
    // The part folder, whose note the next run would go on from.
    TReservedEntry{"PartFolderNote", ".kalmoor-download/note"},
    TReservedEntry{"PartFolderInCapitals", ".KALMOOR-Download\\part"},
    // The stamps, which would have the next update take a file for installed, and their temporary copy.
    TReservedEntry{"Stamps", ".kalmoor-installed"},
    TReservedEntry{"StampsInCapitals", ".Kalmoor-Installed.new"}),
    [](const auto& info) { return info.param.Name; });

} // namespace
