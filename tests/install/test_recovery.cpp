/*
 * Checks that an update that broke off part way is undone at a later start, and that recovery
 * leaves alone what a running updater still holds. Two tests share a fixture whose timer puts
 * folders in the way in the middle of an extraction, so that the update and its undo both fail:
 * one reads the resulting error, the other runs recovery before and after the way is cleared. The
 * others plant leftovers by hand and compare snapshots of the game folder.
 */
#include "platform/framework/FileStream.h"
#include "platform/framework/ShownPath.h"
#include "platform/install/FileSystem.h"
#include "platform/install/InstallError.h"
#include "platform/install/Recovery.h"
#include "platform/install/Staging.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/install/GameFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTimer>

#include <filesystem>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

void Recover(const TGameFolder& game) { platform::RecoverInterruptedUpdates(game.Game(), game.Path("Kalmoor-Update.zip")); }

// Once the first file has been replaced, folders take the places of that file
// and of the next one: the next move fails, and so does moving the old file back.
class UndoFails : public ::testing::Test {
protected:
    void SetUp() override
    {
        TArchiveBuilder(game.Archive()).File("readme.txt", "new readme\n", 0644).File("zz.txt", "new", 0644).Write();
        QObject::connect(&timer, &QTimer::timeout, [this] {
            // Planting any sooner would stop the first move, and there would be nothing to undo.
            if (planted || ReadFile(game.Path("readme.txt")) != "new readme\n")
                return;
            fs::remove(game.Path("readme.txt"));
            // The inner x keeps each folder from being empty, so removing it as an empty folder
            // fails too.
            for (const char* blocked : {"readme.txt/x", "zz.txt/x"})
                fs::create_directories(game.Path(blocked));
            planted = true;
        });
        // With an interval of 0 the check runs whenever Qt handles events on this thread, which
        // has to happen between the two moves.
        timer.start(0);
    }

    void RemoveObstacles() const
    {
        fs::remove_all(game.Path("readme.txt"));
        fs::remove_all(game.Path("zz.txt"));
    }

    TGameFolder game;
    // Initialised after the game folder and before SetUp() runs, so it holds the state from before
    // the update.
    TSnapshot before = game.Snapshot();
    QTimer timer;
    bool planted = false;
};

TEST_F(UndoFails, TheErrorNamesTheKeptFolderThatHoldsTheOldFiles)
{
    std::string message;
    try {
        ExtractInto(game);
    } catch (const platform::EInstallError& error) {
        message = error.what();
    }
    ASSERT_TRUE(planted);
    const auto kept = game.StagingFolders();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_THAT(message, HasSubstr("zz.txt"));
    // Messages shorten a long path, so the raw one might not be found in the text.
    EXPECT_THAT(message, HasSubstr("undoing the update failed too, the old files are kept in \"" + platform::ShownPath(kept[0]) + "\""));
    bool oldCopyKept = false;
    // Looks for the old bytes under whatever name the backup has.
    for (const auto& item : fs::directory_iterator(kept[0]))
        oldCopyKept |= ReadFile(platform::Utf8Path(item.path())) == "old readme\n";
    EXPECT_TRUE(oldCopyKept);
}

TEST_F(UndoFails, RecoveryKeepsTheFolderUntilItCanFinishTheUndo)
{
    EXPECT_THROW(ExtractInto(game), platform::EInstallError);
    timer.stop();
    const auto kept = game.StagingFolders();
    ASSERT_EQ(kept.size(), 1u);

    try {
        Recover(game);
        ADD_FAILURE() << "recovery reported nothing";
    } catch (const platform::EInstallError& error) {
        EXPECT_THAT(error.what(), HasSubstr("readme.txt"));
        EXPECT_THAT(error.what(), HasSubstr("the old files are kept in \"" + platform::ShownPath(kept[0]) + "\""));
    }
    EXPECT_EQ(game.StagingFolders(), kept);

    RemoveObstacles();
    // No readme.txt is left at this point, so the old one can come back only from the kept folder.
    Recover(game);
    EXPECT_EQ(game.Snapshot(), before);
}

TEST(Recovery, LeavesWhatARunningUpdaterHoldsAndRemovesTheRest)
{
    TGameFolder game;
    const TSnapshot before = game.Snapshot();
    const std::string left = game.Path(std::string(platform::TStagingFolder::NamePrefix) + "left");
    fs::create_directory(left);
    // There is no journal beside it, so nothing has to be undone and the folder can simply go.
    WriteFile(left + "/0", "half a staged file");
    {
        // Both objects must outlive the call below: once they are gone, the same archive counts as
        // left over.
        const platform::TStagingFolder running(game.Game());
        platform::TFileStream download(game.Path("Kalmoor-Update.zip"), platform::TFileMode::fmCreate);
        Recover(game);
        EXPECT_EQ(game.StagingFolders(), std::vector<std::string>{running.Path()});
        EXPECT_TRUE(fs::exists(game.Path("Kalmoor-Update.zip")));
        // The running updater ends without removing its archive, as a kill would end it.
    }
    Recover(game);
    EXPECT_EQ(game.Snapshot(), before);
}

#ifndef _WIN32
// Opening a named pipe to lock it would wait for a writer that never comes,
// and the window would never show: no download left it, so it goes.
TEST(Recovery, RemovesANamedPipeInTheArchivesPlaceWithoutWaitingForAWriter)
{
    TGameFolder game;
    const TSnapshot before = game.Snapshot();
    // Without the pipe the checks below would pass with nothing tested.
    ASSERT_EQ(mkfifo(game.Path("Kalmoor-Update.zip").c_str(), 0644), 0);
    Recover(game);
    // Looks at the name itself, so that even a dangling link would count as still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(game.Path("Kalmoor-Update.zip"))));
    EXPECT_EQ(game.Snapshot(), before);
}
#endif

} // namespace
