#include "platform/framework/FileStream.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/ChildProcess.h"
#include "tests/update/UpdateFixture.h"

#include <QPushButton>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

using namespace testsupport;

namespace {

const std::string kDownloadFailed = "Download failed";
const std::string kScript = "/Content/download.php?id=10";

bool IsArchiveCopy(const std::string& target)
{
    return target == "/kalmoor/Kalmoor-Update.zip" || target == "/download/Kalmoor-Update.zip";
}

// Runs that end early: each says why, makes only the requests it needs, and
// leaves the installed game as it was with nobody told an update runs.
TEST_F(UpdateFixture, RunsThatEndEarly)
{
    Answer cut = Ok(archiveBytes);
    cut.sendBodyBytes = archiveBytes.size() / 2;
    Answer stalled = Ok(archiveBytes);
    stalled.stallAfterHead = true;
    stalled.stallBodyBytes = 100;

    struct Case {
        const char* name;
        std::function<std::shared_ptr<void>()> arrange; // holds what it starts
        std::string message;
        std::vector<bool> archiveRequested; // {script requested, archive requested}
        bool updateNowEnabled;
        std::optional<std::string> archiveLeft; // nullopt: no archive file
    };
    const std::string errorBoxPrefix = "Cannot create file \"";
    const Case cases[] = {
        {"no game",
         [&] {
             std::filesystem::remove(GamePath("Kalmoor.exe"));
             return nullptr;
         },
         "Can not find Kalmoor! Please run the Update.exe in the Kalmoor Directory!", {false, false}, true,
         std::nullopt},
        {"game running",
         [&] {
             auto game = std::make_shared<TChildProcess>(EVENTCTL_PATH, std::vector<std::string>{
                                                                             "signal", "DravelProject", "--every", "100"});
             return std::static_pointer_cast<void>(game);
         },
         "Kalmoor is running! Please quit Kalmoor first!", {false, false}, true, std::nullopt},
        {"site down",
         [&] {
             setenv("KALMOOR_UPDATE_SITE", ("http://127.0.0.1:" + std::to_string(UnusedPort())).c_str(), 1);
             return nullptr;
         },
         kDownloadFailed, {false, false}, false, ""},
        {"script not found",
         [&] {
             site.Serve(kScript, Status(404, "Not Found"));
             return nullptr;
         },
         kDownloadFailed, {true, false}, false, ""},
        {"archive not found",
         [&] {
             ServeArchive(Status(404, "Not Found"));
             return nullptr;
         },
         kDownloadFailed, {true, true}, false, ""},
        {"archive cut short",
         [&] {
             ServeArchive(cut);
             return nullptr;
         },
         kDownloadFailed, {true, true}, false, std::nullopt /* checked below: partial */},
        {"archive stalls",
         [&] {
             ServeArchive(stalled);
             return nullptr;
         },
         kDownloadFailed, {true, true}, false, std::nullopt},
        {"archive file cannot be created",
         [&] {
             WriteGameFile("Kalmoor-Update.zip", "held");
             auto holder = std::make_shared<platform::TFileStream>(GamePath("Kalmoor-Update.zip"),
                                                                   platform::TFileMode::fmOpenRead);
             return std::static_pointer_cast<void>(holder);
         },
         "", {false, false}, false, "held"},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t seenBoxes = boxes.Boxes().size();
        const size_t seenRequests = site.Targets().size();
        Start();
        ASSERT_TRUE(form->B_Update->isEnabled());
        const std::shared_ptr<void> held = c.arrange();
        const TSnapshot arranged = Installed();
        ClickUpdate();

        const auto shown = BoxTexts(seenBoxes);
        ASSERT_EQ(shown.size(), 1u);
        if (c.message.empty()) {
            EXPECT_EQ(shown[0], errorBoxPrefix + GamePath("Kalmoor-Update.zip") +
                                    "\". The process cannot access the file because it is being used by another "
                                    "process.");
            EXPECT_EQ(boxes.Boxes().back().icon, QMessageBox::Critical);
        } else {
            EXPECT_EQ(shown[0], c.message);
        }
        EXPECT_EQ(boxes.Boxes().back().title, "Kalmoor - Update");

        const auto all = site.Targets();
        const std::vector<std::string> made(all.begin() + static_cast<long>(seenRequests) + 1, all.end());
        EXPECT_EQ(std::count(made.begin(), made.end(), kScript), c.archiveRequested[0] ? 1 : 0);
        EXPECT_EQ(std::count_if(made.begin(), made.end(), IsArchiveCopy), c.archiveRequested[1] ? 1 : 0);

        EXPECT_EQ(form->B_Update->isEnabled(), c.updateNowEnabled);
        EXPECT_FALSE(form->Timer1.Enabled());
        EXPECT_FALSE(application->Terminated());
        if (std::string(c.name) != "game running")
            EXPECT_EQ(InterlockEvent, nullptr);
        EXPECT_EQ(Installed(), arranged);
        if (c.archiveLeft)
            EXPECT_EQ(ReadGameFile("Kalmoor-Update.zip"), *c.archiveLeft);
        else if (std::string(c.name) == "archive cut short")
            EXPECT_NE(ReadGameFile("Kalmoor-Update.zip"), archiveBytes);
        else if (std::string(c.name) != "archive stalls")
            EXPECT_FALSE(std::filesystem::exists(GamePath("Kalmoor-Update.zip")));

        StopWindow();
        std::filesystem::remove(GamePath("Kalmoor-Update.zip"));
        WriteGameFile("Kalmoor.exe", before.at("Kalmoor.exe").Bytes);
        std::filesystem::permissions(GamePath("Kalmoor.exe"), std::filesystem::perms(0755));
        setenv("KALMOOR_UPDATE_SITE", site.BaseUrl().c_str(), 1);
        SetUpSite();
    }
}

// An archive that cannot be installed changes nothing, is removed, and the
// run ends without offering the game.
TEST_F(UpdateFixture, ArchivesThatCannotBeInstalled)
{
    const std::string escaping = scratch.Path("escaping.zip");
    TArchiveBuilder(escaping).File("Version.txt", "1031").File("../outside.txt", "x").Write();
    const std::string linking = scratch.Path("linking.zip");
    TArchiveBuilder(linking).File("Version.txt", "1031").Symlink("data/link", "/etc").Write();
    struct Case {
        const char* name;
        std::string archive;
        std::string message;
    };
    const Case cases[] = {
        {"not a zip", "this is not an archive", "Update failed: Not a zip archive"},
        {"truncated", archiveBytes.substr(0, archiveBytes.size() - 30), "Update failed: Not a zip archive"},
        {"escaping entry", ReadFile(escaping), "Update failed: entry \"../outside.txt\" points outside the game folder"},
        {"symbolic link", ReadFile(linking), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t seen = boxes.Boxes().size();
        ServeArchive(Ok(c.archive));
        Start();
        ClickUpdate();

        const auto shown = BoxTexts(seen);
        ASSERT_EQ(shown.size(), 1u);
        if (c.message.empty())
            EXPECT_EQ(shown[0].rfind("Update failed: ", 0), 0u) << shown[0];
        else
            EXPECT_EQ(shown[0], c.message);
        EXPECT_EQ(SnapshotOf(game.Path()), before) << "the archive or a staged file was left";
        EXPECT_FALSE(std::filesystem::exists(game.Path() + "/../outside.txt"));
        EXPECT_FALSE(form->B_Update->isEnabled());
        EXPECT_FALSE(form->Timer1.Enabled());
        EXPECT_EQ(InterlockEvent, nullptr);
        EXPECT_FALSE(application->Terminated());
        StopWindow();
    }
}

} // namespace
