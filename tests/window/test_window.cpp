#include "platform/framework/FileStream.h"
#include "platform/framework/ShownPath.h"
#include "tests/window/WindowFixture.h"
#include "tests/support/Environment.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWindow>

#include <filesystem>
#include <functional>
#include <optional>
#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace testsupport;
using namespace std::string_literals;

namespace {

TEST_F(WindowFixture, LayoutCaptionsAndFocusAreTheDesignedOnes)
{
    // The offer has to be newer than Version.txt, because a disabled button could not take the
    // focus that the last check waits for.
    site.Serve("/KalmoorVersion.txt", Ok("1031"));
    WriteGameFile("Version.txt", "1030");
    Start();

    EXPECT_EQ(form->windowTitle().toStdString(), "Kalmoor Update");
    // The handle belongs to the native window, so this checks the title given to the window system
    // and not just the widget's own.
    EXPECT_EQ(form->windowHandle()->title().toStdString(), "Kalmoor Update");
    EXPECT_EQ(form->size(), QSize(182, 130));
    const struct {
        QWidget* widget;
        QRect geometry;
    } widgets[] = {
        {form->PB_Balken, {8, 48, 150, 16}},
        {form->B_Update, {8, 72, 75, 25}},
        {form->B_Quit, {88, 72, 75, 25}},
    };
    for (const auto& w : widgets)
        EXPECT_EQ(w.widget->geometry(), w.geometry) << w.widget->objectName().toStdString();
    EXPECT_EQ(form->L_Current->pos(), QPoint(8, 8));
    EXPECT_EQ(form->L_Update->pos(), QPoint(8, 24));
    EXPECT_EQ(Caption(form->B_Update), "Update Now");
    EXPECT_EQ(Caption(form->B_Quit), "Quit");
    EXPECT_EQ(form->PB_Balken->minimum(), 0);
    EXPECT_EQ(form->PB_Balken->maximum(), 100);
    EXPECT_EQ(form->PB_Balken->value(), 0);
    EXPECT_EQ(form->HTTP2.ReadTimeout, 15000);
    EXPECT_FALSE(form->HTTP2.HandleRedirects);
    EXPECT_TRUE(form->HTTP.HandleRedirects);
    EXPECT_EQ(form->Timer1.Interval(), 250);
    EXPECT_FALSE(form->Timer1.Enabled());
    EXPECT_EQ(form->PushButton.Interval(), 200);
    form->activateWindow();
    // Focus may arrive with later window events, so it is polled for up to two seconds instead of
    // being read once.
    EXPECT_TRUE(WaitUntil([&] { return form->focusWidget() == form->B_Update; }, 2000));
}

TEST_F(WindowFixture, ShowsBothVersionsAndOffersOnlyANewerOne)
{
    struct Case {
        const char* name;
        std::optional<std::string> local; // nullopt: no Version.txt
        std::string remote;
        std::string current, offered;
        bool enabled;
    };
    // The offer goes by number and not by text: 12 beats 7, and $40A is 1034, which beats 1030.
    // Text that is no number, or one too large such as 9999999999, gives no offer on either side,
    // whereas a missing Version.txt accepts a readable one. In the NUL row the literal is split
    // because "\00" would be read as a single octal escape and lose the digit, and the length 4 is
    // given because the string would otherwise end at the NUL.
    const Case cases[] = {
        {"newer", "1030", "1031", "Current Version : 1.0.3.0", "Update Version : 1.0.3.1", true},
        {"equal", "1030", "1030", "Current Version : 1.0.3.0", "Update Version : 1.0.3.0", false},
        {"older", "1031", "1030", "Current Version : 1.0.3.1", "Update Version : 1.0.3.0", false},
        {"no version file", std::nullopt, "1030", "Current Version : unknown", "Update Version : 1.0.3.0", true},
        {"local line end", "1030\r\n", "1031", "Current Version : 1.0.3.0", "Update Version : 1.0.3.1", true},
        {"remote line end", "1030", "1031\r\n", "Current Version : 1.0.3.0", "Update Version : 1.0.3.1", true},
        {"remote hexadecimal", "1030", "$40A", "Current Version : 1.0.3.0", "Update Version : $.4.0.A", true},
        {"remote unreadable", "1030", "10a1", "Current Version : 1.0.3.0", "Update Version : 1.0.a.1", false},
        {"local unreadable", "1x30", "1031", "Current Version : 1.x.3.0", "Update Version : 1.0.3.1", false},
        {"remote out of range", "1030", "9999999999", "Current Version : 1.0.3.0", "Update Version : 9.9.9.9", false},
        {"NUL shortens the caption", std::string("10\0" "0", 4), "1031", "Current Version : 1.0.", "Update Version : 1.0.3.1", true},
        {"short text", "7", "12", "Current Version : 7", "Update Version : 1.2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder outlives each case, so a case without a version file has to remove the one
        // its predecessor wrote.
        if (c.local)
            WriteGameFile("Version.txt", *c.local);
        else
            std::remove(GamePath("Version.txt").c_str());
        site.Serve("/KalmoorVersion.txt", Ok(c.remote));
        Start();
        EXPECT_EQ(Caption(form->L_Current), c.current);
        EXPECT_EQ(Caption(form->L_Update), c.offered);
        EXPECT_EQ(form->B_Update->isEnabled(), c.enabled);
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(boxes.Boxes().empty());
        StopWindow();
    }
    // One request for each start, so the window asks the site even when its own version is missing
    // or unreadable, and does not ask twice.
    EXPECT_EQ(site.Requests().size(), std::size(cases));
    // Compared byte for byte, so an added, missing or reordered header fails the test.
    EXPECT_EQ(site.Requests().front(), "GET /KalmoorVersion.txt HTTP/1.1\r\nHost: 127.0.0.1:" +
                                           std::to_string(site.Port()) +
                                           "\r\nAccept: text/html, */*\r\n"
                                           "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n");
}

TEST_F(WindowFixture, AnUnavailableOfferShowsError)
{
    // The head arrives, then not one byte of the body, so it is the client's read timeout that
    // ends the wait.
    Answer stalled = Ok("1031");
    stalled.stallAfterHead = true;
    stalled.stallBodyBytes = 0;
    struct Case {
        const char* name;
        std::optional<Answer> answer; // nullopt: nobody listens
    };
    // The refused case has to stay last: it points KALMOOR_UPDATE_SITE at a dead port, and the
    // loop does not set it back, so a case after it would not reach the test site.
    const Case cases[] = {
        {"not found", Status(404, "Not Found")},
        {"redirect", Redirect(302, "/KalmoorVersion2.txt")},
        {"empty body", Ok("")},
        {"stalled", stalled},
        {"refused", std::nullopt},
    };
    WriteGameFile("Version.txt", "1030");
    // The redirect leads to a valid newer version, so following it would show up in the caption
    // and the button as well as in the list of targets.
    site.Serve("/KalmoorVersion2.txt", Ok("1031"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.answer)
            site.Serve("/KalmoorVersion.txt", *c.answer);
        else
            SetVariable("KALMOOR_UPDATE_SITE", "http://127.0.0.1:" + std::to_string(UnusedPort()));
        // Shortens the 15000 ms timeout before the window is shown, so that the stalled case does
        // not hold up the run.
        Start({}, [](TForm1& f) { f.HTTP2.ReadTimeout = 300; });
        EXPECT_EQ(Caption(form->L_Update), "Update Version : Error");
        EXPECT_FALSE(form->B_Update->isEnabled());
        EXPECT_TRUE(form->isVisible());
        StopWindow();
    }
    const auto targets = site.Targets();
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "/KalmoorVersion2.txt"), 0) << "a redirect was followed";
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(WindowFixture, UpdateSwitchClicksUpdateNowByItself)
{
    struct Case {
        std::vector<std::string> args;
        bool starts;
    };
    // The switch counts when the first argument contains "-update" in any letter case, which is
    // why "--update" and "/x-updatey" start a run. A bare "update" lacks the dash, and in the
    // two-word case the switch comes second and is not looked at.
    const Case cases[] = {
        {{"-update"}, true},   {{"-UPDATE"}, true},         {{"--update"}, true},
        {{"/x-updatey"}, true}, {{"update"}, false},         {{"x", "-update"}, false},
        {{}, false},
    };
    // No game in the folder: a started run says so at once.
    site.Serve("/KalmoorVersion.txt", Ok("1030"));
    WriteGameFile("Version.txt", "1030");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
        Start(c.args);
        // Equal versions leave the button disabled, yet the switch starts a run all the same.
        EXPECT_FALSE(form->B_Update->isEnabled());
        const size_t before = boxes.Boxes().size();
        // That nothing starts can only be shown by waiting, and 500 ms outlasts the 200 ms
        // interval of PushButton. Boxes from earlier cases are still in the list, hence the
        // comparison with the count from before.
        const bool ran = WaitUntil([&] { return boxes.Boxes().size() > before; }, c.starts ? 3000 : 500);
        EXPECT_EQ(ran, c.starts);
        if (ran) {
            EXPECT_EQ(boxes.Boxes().back().text,
                      "Can not find Kalmoor! Please run the Update.exe in the Kalmoor Directory!");
            EXPECT_EQ(boxes.Boxes().back().title, "Kalmoor - Update");
            // The timer has to be off after the run it started, or it would fire again every 200
            // ms.
            EXPECT_FALSE(form->PushButton.Enabled());
        }
        StopWindow();
    }
}

TEST_F(WindowFixture, QuitAndTheCloseBoxEndTheProgram)
{
    site.Serve("/KalmoorVersion.txt", Ok("1030"));
    Start();
    EXPECT_FALSE(application->Terminated());
    form->B_Quit->click();
    EXPECT_TRUE(application->Terminated());
    // The terminated flag belongs to the application, so the close box needs a fresh one to prove
    // anything.
    StopWindow();

    Start();
    form->close();
    EXPECT_TRUE(application->Terminated());
}

TEST_F(WindowFixture, AVersionFileThatCannotBeOpenedIsReportedAndTheWindowStillShows)
{
    WriteGameFile("Version.txt", "1030");
    site.Serve("/KalmoorVersion.txt", Ok("1031"));
    // Another program holds the file open without sharing.
    const platform::TFileStream holder(GamePath("Version.txt"), platform::TFileMode::fmOpenRead);
    Start({"-update"});

    ASSERT_EQ(boxes.Boxes().size(), 1u);
    const auto& box = boxes.Boxes()[0];
    EXPECT_EQ(box.title, "Kalmoor - Update");
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.text, "Cannot open file \"" + GamePath("Version.txt") +
                            "\". The process cannot access the file because it is being used by another process.");
    EXPECT_TRUE(form->isVisible());
    // The failure ends the start-up check early: no version follows either caption, the site is
    // not asked, and the -update switch given above starts nothing.
    EXPECT_EQ(Caption(form->L_Current), "Current Version : ");
    EXPECT_EQ(Caption(form->L_Update), "Update Version :");
    EXPECT_FALSE(form->B_Update->isEnabled());
    EXPECT_FALSE(form->PushButton.Enabled());
    EXPECT_TRUE(site.Requests().empty());
}

// Start-up must not hang or mislead on a Version.txt that is no file.
// Two hidden folders an update could not have left: one whose journal points
// outside the game folder, one whose undo fails. Both are named in one box;
// the window shows the versions and offers the update all the same.
TEST_F(WindowFixture, HiddenFoldersThatCannotBeRecoveredAreNamedOnceAndTheStartGoesOn)
{
    WriteGameFile("Version.txt", "1030");
    // Beside the game folder, under a name of this test's own.
    const std::string victim = "../" + std::filesystem::path(game.Path()).filename().string() + "-victim.txt";
    WriteGameFile(victim, "the player's own file");
    site.Serve("/KalmoorVersion.txt", Ok("1031"));
    const std::string outside = GamePath(".kalmoor-update-outside");
    WriteGameFile(".kalmoor-update-outside/journal", "kalmoor-update-journal 1\nA" + victim + "\0" "0\0\0\nE\n"s);
    // The old copy cannot go back: a folder has taken the file's place.
    const std::string failing = GamePath(".kalmoor-update-failing");
    WriteGameFile(".kalmoor-update-failing/journal",
                  "kalmoor-update-journal 1\nRdata\0" "0\0old-0\0\nE\n"s);
    WriteGameFile(".kalmoor-update-failing/old-0", "old data");
    WriteGameFile("data/x", "in the way");

    Start();

    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_NE(boxes.Boxes()[0].text.find(platform::ShownPath(outside)), std::string::npos) << boxes.Boxes()[0].text;
    EXPECT_NE(boxes.Boxes()[0].text.find(platform::ShownPath(failing)), std::string::npos) << boxes.Boxes()[0].text;
    EXPECT_EQ(ReadGameFile(victim), "the player's own file");
    std::filesystem::remove(GamePath(victim));
    EXPECT_EQ(Caption(form->L_Update), "Update Version : 1.0.3.1");
    EXPECT_TRUE(form->B_Update->isEnabled());
}

struct TNoFileCase {
    std::string Name;
    // Makes something other than a file at the path; false where the system has none.
    bool (*Make)(const std::string& path);
};

void PrintTo(const TNoFileCase& row, std::ostream* out) { *out << row.Name; }

// WithParamInterface adds only the parameter; TestWithParam would bring in a second Test base next
// to the one from WindowFixture.
class VersionFileThatIsNoFile : public WindowFixture, public ::testing::WithParamInterface<TNoFileCase> {};

TEST_P(VersionFileThatIsNoFile, ReadsAsUnknown)
{
    if (!GetParam().Make(GamePath("Version.txt")))
        GTEST_SKIP() << "Windows keeps pipes and devices out of folders";
    site.Serve("/KalmoorVersion.txt", Ok("1031"));

    // Coming back from this call is itself part of the test, since reading the pipe or the device
    // to its end would hang.
    Start();

    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(Caption(form->L_Current), "Current Version : unknown");
    EXPECT_EQ(Caption(form->L_Update), "Update Version : 1.0.3.1");
    EXPECT_TRUE(form->B_Update->isEnabled());
    EXPECT_TRUE(boxes.Boxes().empty());
}

bool MakeFolder(const std::string& path) { return std::filesystem::create_directory(path); }

#ifdef _WIN32
bool MakeNamedPipe(const std::string&) { return false; }
bool MakeDevice(const std::string&) { return false; }
#else
// Opening a pipe for reading normally blocks until a writer comes, and here none does.
bool MakeNamedPipe(const std::string& path) { return mkfifo(path.c_str(), 0644) == 0; }
bool MakeDevice(const std::string& path)
{
    // A link stands in for a device node, which an ordinary user may not create. Reading /dev/zero
    // never reaches an end.
    std::filesystem::create_symlink("/dev/zero", path);
    return true;
}
#endif

INSTANTIATE_TEST_SUITE_P(Kinds, VersionFileThatIsNoFile, ::testing::Values(
    TNoFileCase{"NamedPipe", MakeNamedPipe},
    TNoFileCase{"Folder", MakeFolder},
    TNoFileCase{"Device", MakeDevice}),
    [](const auto& info) { return info.param.Name; });

// A version answer is a few bytes; past 64 KiB it is unreadable, however it
// is sent, and is never taken whole into memory.
TEST_F(WindowFixture, AnOversizedVersionAnswerShowsError)
{
    constexpr size_t kLimit = 64 * 1024;
    // "1031" padded with blanks, which a version answer may carry.
    const auto padded = [](size_t size) { return "1031" + std::string(size - 4, ' '); };
    struct Case {
        const char* name;
        std::function<Answer(std::string)> answer;
        size_t size;
        std::string shown;
        bool offered;
    };
    // The blanks leave the number 1031 intact, so size alone decides: 65536 bytes are accepted and
    // 65537 are not. The three ways of sending differ in how the length is told, so a check of the
    // declared length alone would let the undeclared and chunked bodies through.
    const Case cases[] = {
        {"declared, 50 MB", Ok, 50'000'000, "Error", false},
        {"undeclared, 50 MB", NoLength, 50'000'000, "Error", false},
        {"chunked, 50 MB", Chunked, 50'000'000, "Error", false},
        {"declared, one byte over", Ok, kLimit + 1, "Error", false},
        {"declared, at the limit", Ok, kLimit, "1.0.3.1", true},
        {"undeclared, at the limit", NoLength, kLimit, "1.0.3.1", true},
    };
    WriteGameFile("Version.txt", "1030");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        site.Serve("/KalmoorVersion.txt", c.answer(padded(c.size)));
        Start();
        EXPECT_EQ(Caption(form->L_Update), "Update Version : " + c.shown);
        EXPECT_EQ(form->B_Update->isEnabled(), c.offered);
        StopWindow();
    }
}

} // namespace
