#include "tests/support/ChildProcess.h"
#include "tests/update/UpdateFixture.h"
#include "tests/support/Environment.h"

#include <QLabel>
#include <QPushButton>

#include <chrono>
#include <cstdlib>
#include <filesystem>

using namespace testsupport;

namespace {

namespace fs = std::filesystem;

// Whole updates run by the real program, killed at each step as a crash or a
// power cut would end them; the next start must find the old game or the new one.
struct KillCase {
    const char* stopAt;      // where the program kills itself; empty: the test kills it
    bool stallDownload;      // the archive never arrives in full
    bool updated;            // the game is the new one afterwards
};

void PrintTo(const KillCase& row, std::ostream* out) { *out << (*row.stopAt ? row.stopAt : "download"); }

class UpdateKill : public UpdateFixture, public ::testing::WithParamInterface<KillCase> {
protected:
    void SetUp() override
    {
        UpdateFixture::SetUp();
        InstallUpdater();
        after = before;
        after["Kalmoor.exe"].Bytes += "# 1.0.3.1\n";
        after["Version.txt"].Bytes = "1031";
        after["data/maps/north.map"].Bytes = "new north";
        after["data/music"] = {'d', "", 0755};
        after["data/music/theme.ogg"] = {'f', std::string(1000, 'm'), 0644};
    }
    void TearDown() override
    {
        RemoveVariable("KALMOOR_TEST_STOP_AT");
        UpdateFixture::TearDown();
    }

    TSnapshot after;
};

TEST_P(UpdateKill, TheNextStartFindsTheOldGameOrTheNewOne)
{
    const KillCase& row = GetParam();
    if (row.stallDownload) {
        Answer stalled = Ok(archiveBytes);
        stalled.stallAfterHead = true;
        stalled.stallBodyBytes = archiveBytes.size() / 2;
        ServeArchive(stalled);
    }
    SetVariable("KALMOOR_TEST_STOP_AT", row.stopAt);
    {
        TChildProcess update(GamePath(kUpdater), {"-update"});
        if (row.stallDownload) {
            ASSERT_TRUE(site.WaitForRequests(3, 30000));
            update.Kill();
        }
        // A box it shows would wait for an answer for ever.
        ASSERT_TRUE(update.WaitFor(std::chrono::seconds(90))) << "still running, in: " << update.Where();
        ASSERT_EQ(update.Wait(), TChildProcess::killedExitCode) << update.ErrorOutput();
    }
    RemoveVariable("KALMOOR_TEST_STOP_AT");

    Start();

    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
    // Every file, folder and mode: no hidden staging folder and no archive either.
    EXPECT_EQ(SnapshotOf(game.Path()), row.updated ? after : before);
    EXPECT_EQ(Caption(form->L_Current),
              row.updated ? "Current Version : 1.0.3.1" : "Current Version : 1.0.3.0");
    EXPECT_EQ(form->B_Update->isEnabled(), !row.updated);
}

// A second updater started while the first downloads must leave its archive
// alone; once the first is gone, the next start clears it away.
TEST_F(UpdateKill, AStartDuringAnotherUpdatersDownloadLeavesItsArchive)
{
    Answer stalled = Ok(archiveBytes);
    stalled.stallAfterHead = true;
    stalled.stallBodyBytes = archiveBytes.size() / 2;
    ServeArchive(stalled);
    {
        TChildProcess update(GamePath(kUpdater), {"-update"});
        ASSERT_TRUE(site.WaitForRequests(3, 30000));
        Start();
        EXPECT_TRUE(fs::exists(GamePath("Kalmoor-Update.zip")));
        EXPECT_FALSE(update.WaitFor(std::chrono::milliseconds(0)));
        StopWindow();
        update.Kill();
    }
    Start();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
    EXPECT_EQ(SnapshotOf(game.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(EachStep, UpdateKill,
                         ::testing::Values(KillCase{"", true, false},
                                           KillCase{"staging", false, false},
                                           KillCase{"journal", false, false},
                                           KillCase{"renames", false, false},
                                           KillCase{"renamed", false, false},
                                           KillCase{"cleanup", false, true}),
                         [](const auto& info) {
                             return std::string(*info.param.stopAt ? info.param.stopAt : "download");
                         });

} // namespace
