/*
 * Sets up an installed game at 1030 and a site that offers 1031, and gives tests the means to run
 * the update and judge the result. SetUp writes the game folder, takes the snapshot called before,
 * then builds the archive and serves it at both addresses. Tests click the button and compare the
 * folder with a snapshot, so whatever changes the folder on purpose beforehand has to take the
 * snapshot again, as InstallUpdater does.
 */
#include "tests/update/UpdateFixture.h"
#include "app/window/Interlock.h"
#include "platform/install/FileSystem.h"
#include "platform/zip/EntryData.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/Environment.h"

#include <QPushButton>

#include <cstdlib>
#include <filesystem>

namespace {
// The game records how it was started; the record appears whole, so a test
// never reads it half-written.
#ifdef _WIN32
const std::string kGame = ReadFile(GAME_RECORDER_PATH);
#else
// Two lines are recorded, the working folder and the argument count. They go to a .part file
// first, and mv then renames it.
const std::string kGame = "#!/bin/sh\n{ pwd; echo \"$#\"; } > \"$KALMOOR_TEST_GAME_RECORD.part\"\n"
                          "mv \"$KALMOOR_TEST_GAME_RECORD.part\" \"$KALMOOR_TEST_GAME_RECORD\"\n";
#endif
}

void UpdateFixture::SetUp()
{
    WindowFixture::SetUp();
    SetVariable("KALMOOR_TEST_GAME_RECORD", scratch.Path("game-started"));
    WriteGameFile("Version.txt", "1030");
    WriteGameFile("Kalmoor.exe", kGame);
    std::filesystem::permissions(GamePath("Kalmoor.exe"), std::filesystem::perms(0755));
    WriteGameFile("saves/slot1.sav", "player one");
    WriteGameFile("data/maps/north.map", "old north");
    before = Installed();

    archiveBytes = BuildArchive(scratch.Path("update.zip"));
    SetUpSite();
}

void UpdateFixture::SetUpSite()
{
    site.Serve("/KalmoorVersion.txt", testsupport::Ok("1031"));
    site.Serve("/Content/download.php?id=10", testsupport::Ok("<html>thanks</html>"));
    ServeArchive(testsupport::Ok(archiveBytes));
}

void UpdateFixture::TearDown()
{
    // A game that was never started left no record, so a failed removal is no error.
    std::error_code ignored;
    std::filesystem::remove(platform::FsPath(GameRecord()), ignored);
    WindowFixture::TearDown();
    RemoveVariable("KALMOOR_TEST_GAME_RECORD");
}

// The new game is the old one with a line appended, a comment to the shell, so it still records
// its start while its bytes differ. One entry is named with backslashes, as some Windows tools
// write them.
std::string UpdateFixture::BuildArchive(const std::string& path, size_t musicBytes)
{
    // Made on Windows: no Unix modes, so the game keeps its executable bit.
    TArchiveBuilder(path)
        .File("Kalmoor.exe", kGame + "# 1.0.3.1\n")
        .File("Version.txt", "1031")
        .File("data\\maps\\north.map", "new north")
        .Folder("data/music/")
        .File("data/music/theme.ogg", std::string(musicBytes, 'm'))
        .Write();
    return ReadFile(path);
}

void UpdateFixture::ServeArchive(const testsupport::Answer& answer)
{
    site.Serve("/kalmoor/Kalmoor-Update.zip", answer);
    site.Serve("/download/Kalmoor-Update.zip", answer);
}

void UpdateFixture::InstallUpdater()
{
    std::filesystem::copy_file(UPDATE_PATH, GamePath(kUpdater));
    std::filesystem::permissions(GamePath(kUpdater), std::filesystem::perms(0755));
    before = Installed();
}

void UpdateFixture::ClickUpdate() { form->B_Update->click(); }

// Needs a note in which length comes before saved. Everything between the two is replaced by the
// archive's real length and CRC; the text before and after stays. A failed ASSERT leaves only this
// function, with the note and part untouched.
void UpdateFixture::KeepWholeArchive(const std::string& kept) const
{
    std::string note = ReadGameFile(".kalmoor-download/note");
    const size_t length = note.find("\nlength=");
    const size_t saved = note.find("\nsaved=");
    ASSERT_NE(length, std::string::npos);
    ASSERT_NE(saved, std::string::npos);
    note = note.substr(0, length) + "\nlength=" + std::to_string(archiveBytes.size()) +
           "\ncrc=" + std::to_string(platform::Crc32(0, archiveBytes.data(), archiveBytes.size())) + note.substr(saved);
    WriteGameFile(".kalmoor-download/note", note);
    WriteGameFile(".kalmoor-download/part", kept);
}

std::string UpdateFixture::GameRecord() const
{
#ifdef _WIN32
    // Beside the game folder: the game started through the desktop's shell has none of our variables.
    return game.Path() + ".started";
#else
    return scratch.Path("game-started");
#endif
}

std::string UpdateFixture::GameStart(int timeoutMs) const
{
    const std::string record = GameRecord();
    std::string started;
    // Both lines end in a line break, so a final one marks a finished record. On a timeout the
    // last content read is returned.
    WaitUntil([&] { return !(started = ReadFile(record)).empty() && started.back() == '\n'; }, timeoutMs);
    return started;
}

TSnapshot UpdateFixture::Installed() const
{
    TSnapshot files = SnapshotOf(game.Path());
    files.erase("Kalmoor-Update.zip");
    return files;
}

std::vector<std::string> UpdateFixture::BoxTexts(size_t from) const
{
    std::vector<std::string> texts;
    // Pass the number of boxes counted before a run to get only that run's texts; a count equal to
    // the current one gives an empty list.
    for (size_t i = from; i < boxes.Boxes().size(); ++i)
        texts.push_back(boxes.Boxes()[i].text);
    return texts;
}

// Meant for runs that had begun: one refused at the start, as when the game is missing or running,
// keeps the button enabled.
void UpdateFixture::ExpectFailedRunLeft(const TSnapshot& arranged) const
{
    EXPECT_EQ(SnapshotOf(game.Path()), arranged) << "the folder changed, or the archive or a staged file was left";
    EXPECT_FALSE(form->B_Update->isEnabled());
    EXPECT_FALSE(form->Timer1.Enabled());
    EXPECT_EQ(InterlockEvent, nullptr);
    EXPECT_FALSE(application->Terminated());
}
