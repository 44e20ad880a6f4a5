#include "tests/update/UpdateFixture.h"
#include "platform/install/FileSystem.h"

#include <QProgressBar>
#include <QPushButton>

#include <QTimer>

#include <algorithm>
#include <filesystem>

using namespace testsupport;

namespace {

TEST_F(UpdateFixture, AFinishedUpdateOffersTheGameAndEndsEitherWay)
{
    for (const std::string answer : {"Yes", "No"}) {
        SCOPED_TRACE(answer);
        Start();
        ASSERT_TRUE(form->B_Update->isEnabled());
        const size_t seen = boxes.Boxes().size();
        boxes.Answer(answer);
        // The game must start in its own folder whatever ours is.
        const std::filesystem::path ownFolder = std::filesystem::current_path();
        std::filesystem::current_path("/");
        ClickUpdate();
        std::filesystem::current_path(ownFolder);

        ASSERT_EQ(BoxTexts(seen), std::vector<std::string>{"Update finished! Run Kalmoor Now ?"});
        EXPECT_EQ(boxes.Boxes()[seen].title, "Question");
        EXPECT_EQ(boxes.Boxes()[seen].buttons, (std::vector<std::string>{"Yes", "No"}));
        EXPECT_TRUE(application->Terminated());
        EXPECT_FALSE(std::filesystem::exists(GamePath("Kalmoor-Update.zip")));
        EXPECT_EQ(ReadGameFile("Version.txt"), "1031");
        EXPECT_EQ(ReadGameFile("data/maps/north.map"), "new north");
        EXPECT_EQ(ReadGameFile("data/music/theme.ogg"), std::string(1000, 'm'));
        EXPECT_EQ(ReadGameFile("saves/slot1.sav"), "player one");
        // The one file, not a snapshot: the old copies are still being removed beside it.
        if (TNode::kModesKept) {
            EXPECT_EQ(std::filesystem::status(GamePath("Kalmoor.exe")).permissions() & std::filesystem::perms::mask,
                      std::filesystem::perms(0755));
        }
        EXPECT_EQ(form->PB_Balken->value(), 100);
        EXPECT_TRUE(form->B_Update->isEnabled());
        EXPECT_FALSE(form->Timer1.Enabled());
        EXPECT_EQ(InterlockEvent, nullptr);
        if (answer == "Yes")
            EXPECT_EQ(GameStart(5000), game.Path() + "\n0\n");
        else
            EXPECT_EQ(GameStart(500), "");

        StopWindow();
        std::filesystem::remove(platform::FsPath(GameRecord()));
        WriteGameFile("Version.txt", "1030");
    }
}

TEST_F(UpdateFixture, EachRunRequestsTheScriptThenOneCopyOfTheArchive)
{
    Start();
    boxes.Answer("No");
    ClickUpdate();
    const auto requests = site.Requests();
    // Start asks for the version text, the click for the other two. Either copy of the archive may
    // be picked, so the last request is compared with both.
    ASSERT_EQ(requests.size(), 3u);
    const std::string headers = " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(site.Port()) +
                                "\r\nAccept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n";
    EXPECT_EQ(requests[1], "GET /Content/download.php?id=10" + headers);
    EXPECT_TRUE(requests[2] == "GET /kalmoor/Kalmoor-Update.zip" + headers ||
                requests[2] == "GET /download/Kalmoor-Update.zip" + headers)
        << requests[2];
}

TEST_F(UpdateFixture, QuitDuringARunEndsTheProgramOnlyAfterTheRun)
{
    Answer slow = Ok(archiveBytes);
    slow.pieceSize = 256;
    slow.pauseMs = 20;
    ServeArchive(slow);
    Start();
    boxes.Answer("No");
    // Set before the click, because ClickUpdate comes back only when the run is over; the timer
    // fires while the download is still being fed in pieces.
    QTimer::singleShot(200, form->B_Quit, &QPushButton::click);
    ClickUpdate();

    EXPECT_TRUE(application->Terminated());
    EXPECT_EQ(ReadGameFile("Version.txt"), "1031") << "the run was cut short";
    // The question still waits for its answer after the request to end.
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Update finished! Run Kalmoor Now ?"});
}

// A site that trickles would hold a quitting player for days; the low-speed
// window ends the run, and with it the program.
TEST_F(UpdateFixture, QuitDuringATrickleEndsTheProgramOnceTheRunGivesUp)
{
    // One byte every 500 ms is 2 bytes a second: slow, yet never silent for long. The shortened
    // LowSpeedTime lets the run give up within the test's patience.
    Answer trickle = Ok(archiveBytes);
    trickle.pieceSize = 1;
    trickle.pauseMs = 500;
    ServeArchive(trickle);
    Start({}, [](TForm1& f) { f.HTTP.LowSpeedTime = 2000; });
    QTimer::singleShot(200, form->B_Quit, &QPushButton::click);
    ClickUpdate();

    EXPECT_TRUE(application->Terminated());
    EXPECT_EQ(ReadGameFile("Version.txt"), "1030");
    EXPECT_FALSE(std::filesystem::exists(GamePath("Kalmoor-Update.zip")));
    EXPECT_FALSE(form->Timer1.Enabled());
}

TEST_F(UpdateFixture, AfterQuitPlainMessagesCloseAtOnce)
{
    Answer failing = Ok(archiveBytes);
    // 300 bytes in pieces of 50 make six pieces with 50 ms pauses, so the quit at 100 ms comes
    // before the body breaks off and the failure is found after it.
    failing.sendBodyBytes = 300;
    failing.pieceSize = 50;
    failing.pauseMs = 50;
    ServeArchive(failing);
    Start();
    QTimer::singleShot(100, form->B_Quit, &QPushButton::click);
    ClickUpdate();

    EXPECT_TRUE(application->Terminated());
    // The streamed text is evaluated only when the expectation fails, that is when there is a box,
    // so front() is not called on an empty list.
    EXPECT_TRUE(boxes.Boxes().empty()) << boxes.Boxes().front().text;
    EXPECT_FALSE(form->Timer1.Enabled());
}

// Started with -update, the player clicks "Update Now" before the switch's
// own click comes 200 ms later: that one arrives while the first run downloads.
TEST_F(UpdateFixture, AClickDuringARunStartsNothing)
{
    // Slow enough for the -update timer to come during the run, in a few
    // pieces whatever the archive's size: on Windows the game in it is a
    // program of its own.
    Answer slow = Ok(archiveBytes);
    slow.pieceSize = archiveBytes.size() / 8 + 1;
    slow.pauseMs = 150;
    ServeArchive(slow);
    boxes.Answer("No");
    Start({"-update"});
    ClickUpdate();
    EXPECT_TRUE(WaitUntil([&] { return application->Terminated(); }, 10000));

    const auto targets = site.Targets();
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "/Content/download.php?id=10"), 1);
    EXPECT_EQ(targets.size(), 3u);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Update finished! Run Kalmoor Now ?"});
    EXPECT_EQ(ReadGameFile("Version.txt"), "1031");
}

TEST_F(UpdateFixture, UpdateSwitchUpdatesEvenWithoutANewerVersion)
{
    // The site now offers the installed 1030, so the button is disabled and only the switch can
    // start the run. The archive itself still carries 1031.
    site.Serve("/KalmoorVersion.txt", Ok("1030"));
    boxes.Answer("No");
    Start({"-update"});
    EXPECT_FALSE(form->B_Update->isEnabled());
    EXPECT_TRUE(WaitUntil([&] { return application->Terminated(); }, 10000));
    EXPECT_EQ(ReadGameFile("Version.txt"), "1031");
}

} // namespace
