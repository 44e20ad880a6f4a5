/*
 * Plays one row of a fault table on the update window, then checks what the player saw and what is
 * left on disk. SetUp tries to mount a small disk before the base fixture fills the game folder,
 * because mounting hides what the folder held; a failure skips only the rows that need a full
 * disk. Run sets the site's answers, opens the window, arranges the other faults and clicks.
 * TearDown unmounts last.
 */
#include "tests/update/FaultTable.h"
#include "tests/update/SmallGameDisk.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Environment.h"

#include <QPushButton>

#include <algorithm>
#include <filesystem>
#include <memory>

using namespace testsupport;

namespace {

const std::string kScript = "/Content/download.php?id=10";

bool IsArchiveCopy(const std::string& target)
{
    return target == "/kalmoor/Kalmoor-Update.zip" || target == "/download/Kalmoor-Update.zip";
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that contains the pattern
    // cannot loop forever. The pattern must not be empty.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

void PrintTo(const FaultCase& row, std::ostream* out) { *out << row.name; }

void FaultTable::SetUp()
{
    const std::string noDisk = MountSmallDisk(game.Path(), kDiskBytes);
    mounted_ = noDisk.empty();
    if (GetParam().diskFull && !noDisk.empty())
        GTEST_SKIP() << noDisk;
    UpdateFixture::SetUp();
}

void FaultTable::TearDown()
{
    UpdateFixture::TearDown();
    if (mounted_)
        UnmountSmallDisk(game.Path());
}

void FaultTable::Run()
{
    const FaultCase& c = GetParam();
    site.Serve(kScript, c.script);
    ServeArchive(c.archive(archiveBytes));
    const size_t seenBoxes = boxes.Boxes().size();
    const size_t seenRequests = site.Targets().size();
    Start({}, [&](TForm1& form) { form.HTTP.LowSpeedTime = c.lowSpeedTime; });
    ASSERT_TRUE(form->B_Update->isEnabled());

    // A shared_ptr to void keeps the deleter of what it was given, so it can own either the child
    // process or the open file until Run returns.
    std::shared_ptr<void> held;
    if (c.siteDown)
        SetVariable("KALMOOR_UPDATE_SITE", "http://127.0.0.1:" + std::to_string(UnusedPort()));
    if (c.noGame)
        std::filesystem::remove(GamePath("Kalmoor.exe"));
    if (c.gameRunning)
        held = std::make_shared<TChildProcess>(EVENTCTL_PATH,
                                               std::vector<std::string>{"signal", "DravelProject", "--every", "100"});
    if (c.archiveHeld) {
        WriteGameFile("Kalmoor-Update.zip", "held");
        held = std::make_shared<platform::TFileStream>(GamePath("Kalmoor-Update.zip"),
                                                       platform::TFileMode::fmOpenRead);
    }
    // Taken after the faults are arranged, so a removed game or a held archive counts as the
    // expected state.
    const TSnapshot arranged = SnapshotOf(game.Path());
    ClickUpdate();

    const auto shown = BoxTexts(seenBoxes);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], Replaced(c.message, "{game}", game.Path()));
    EXPECT_EQ(boxes.Boxes().back().icon, c.icon);
    EXPECT_EQ(boxes.Boxes().back().title, "Kalmoor - Update");

    const auto all = site.Targets();
    // Leaves out the first request since the window was started: with 3 seen before and 6 in all,
    // the last 2 remain. At least one must have come, or the range is invalid.
    const std::vector<std::string> made(all.begin() + static_cast<long>(seenRequests) + 1, all.end());
    EXPECT_EQ(std::count(made.begin(), made.end(), kScript), c.scriptRequests);
    EXPECT_EQ(std::count_if(made.begin(), made.end(), IsArchiveCopy), c.archiveRequests);

    // Only a run that was refused before it began may be asked for again.
    EXPECT_EQ(form->B_Update->isEnabled(), c.noGame || c.gameRunning);
    EXPECT_FALSE(form->Timer1.Enabled());
    EXPECT_FALSE(application->Terminated());
    EXPECT_EQ(InterlockEvent == nullptr, !c.gameRunning);
    EXPECT_EQ(SnapshotOf(game.Path()), arranged) << "the folder changed or something was left";
}
