#include "platform/framework/FileStream.h"
#include "platform/framework/WinText.h"
#include "platform/install/DownloadPart.h"
#include "platform/install/FileSystem.h"
#include "platform/install/InstallError.h"
#include "platform/install/Recovery.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HeldFile_win.h"
#include "tests/install/GameFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <windows.h>

namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;

void WriteUpdate(const TGameFolder& game)
{
    TArchiveBuilder(game.Archive())
        .File("readme.txt", "new readme\n", 0644)
        .File("data/levels.dat", "new levels", 0644)
        .File("zz.txt", "new", 0644)
        .Write();
}

// The file in the middle of the update cannot be moved while it is held:
// after the wait the update fails naming it, as another program's doing
// (EFileHeld), and the file replaced before it is put back.
TEST(FilesInUse, GameFileHeldWithoutSharingRemovalFailsTheUpdateNamingIt)
{
    TGameFolder game;
    WriteUpdate(game);
    const TSnapshot before = game.Snapshot();
    {
        const THeldFile held(game.Path("data/levels.dat"), FILE_SHARE_READ);
        ASSERT_TRUE(held.Held());
        EXPECT_THAT([&] { ExtractInto(game); },
                    ::testing::ThrowsMessage<platform::EFileHeld>(
                        AllOf(HasSubstr("\\data\\levels.dat\""), HasSubstr(platform::kFileInUse))));
    }
    EXPECT_EQ(game.Snapshot(), before);
    EXPECT_THAT(game.StagingFolders(), ::testing::IsEmpty());
}

// A scanner's read of a few seconds is waited for: the update goes through.
TEST(FilesInUse, GameFileHeldForTwoSecondsIsReplaced)
{
    TGameFolder game;
    WriteUpdate(game);
    THeldFile held(game.Path("data/levels.dat"), FILE_SHARE_READ);
    ASSERT_TRUE(held.Held());
    std::jthread release([&] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        held.Release();
    });

    ExtractInto(game);

    EXPECT_EQ(ReadFile(game.Path("data/levels.dat")), "new levels");
    EXPECT_THAT(game.StagingFolders(), ::testing::IsEmpty());
}

bool Hidden(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesW(platform::WidePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN);
}

TEST(WindowsForms, HideFolderHidesAFolder)
{
    TGameFolder game;
    ASSERT_EQ(platform::MakeFolder(game.Path("shown")), 0);
    ASSERT_FALSE(Hidden(game.Path("shown")));

    EXPECT_EQ(platform::HideFolder(game.Path("shown")), 0);

    EXPECT_TRUE(Hidden(game.Path("shown")));
}

// A leading dot hides nothing on Windows: the updater's own folders are hidden.
TEST(WindowsForms, TheUpdatersOwnFoldersAreHidden)
{
    TGameFolder game;
    ASSERT_EQ(platform::MakeFolder(game.Path(".dotted")), 0);
    if (Hidden(game.Path(".dotted")))
        GTEST_SKIP() << "this system hides a name with a leading dot itself, as wine does";
    const platform::TPartFolder part(game.Game());
    part.Note({"https://x/Kalmoor-Update.zip", "\"1\"", "", "1031", 10, 5, 0, 0});
    fs::copy_file(EVENTCTL_PATH, game.Path("Update.exe"));
    testsupport::TChildProcess running(game.Path("Update.exe"), {"wait", "KalmoorHiddenTest", "--timeout", "60000"});
    ASSERT_FALSE(running.WaitFor(std::chrono::milliseconds(200))) << running.ErrorOutput();
    TArchiveBuilder(game.Archive()).File("Update.exe", "new updater", 0755).Write();
    ExtractInto(game);
    ASSERT_THAT(game.StagingFolders(), ::testing::SizeIs(1));

    for (const std::string& folder : {part.Path(), game.StagingFolders()[0]})
        EXPECT_TRUE(Hidden(folder)) << folder;
    running.Kill();
    running.Wait();
}

// A holder that lets others remove the file keeps reading the old bytes
// while the new file takes its name.
TEST(FilesInUse, GameFileHeldSharingRemovalIsReplaced)
{
    TGameFolder game;
    WriteUpdate(game);
    const THeldFile held(game.Path("data/levels.dat"), FILE_SHARE_READ | FILE_SHARE_DELETE);
    ASSERT_TRUE(held.Held());

    ExtractInto(game);

    EXPECT_EQ(ReadFile(game.Path("data/levels.dat")), "new levels");
    EXPECT_EQ(held.Read(), std::string(5000, 'L').substr(0, 256));
}

// Windows neither writes over nor removes a running program's file, but it
// moves it: the new Update.exe takes its place at once, and the old copy
// stays in the staging folder until the next start removes it.
TEST(FilesInUse, RunningUpdaterIsReplacedAndItsOldCopyGoesAtTheNextStart)
{
    TGameFolder game;
    fs::copy_file(EVENTCTL_PATH, game.Path("Update.exe"));
    testsupport::TChildProcess running(game.Path("Update.exe"), {"wait", "KalmoorFilesInUseTest", "--timeout", "60000"});
    ASSERT_FALSE(running.WaitFor(std::chrono::milliseconds(200))) << running.ErrorOutput();
    TArchiveBuilder(game.Archive()).File("Update.exe", "new updater", 0755).Write();

    ExtractInto(game);

    EXPECT_EQ(ReadFile(game.Path("Update.exe")), "new updater");
    EXPECT_THAT(game.StagingFolders(), ::testing::SizeIs(1)) << "the old copy should wait for the next start";
    running.Kill();
    running.Wait();

    platform::RecoverInterruptedUpdates(game.Game(), game.Path("Kalmoor-Update.zip"));

    EXPECT_THAT(game.StagingFolders(), ::testing::IsEmpty());
    EXPECT_EQ(ReadFile(game.Path("Update.exe")), "new updater");
}

// A path past 260 characters goes through the "\\?\" prefix.
TEST(LongPaths, AnUpdateWritesBelowADeepFolder)
{
    TGameFolder game;
    std::string deep = "data";
    while (deep.size() < 300)
        deep += "/" + std::string(40, 'd');
    TArchiveBuilder(game.Archive()).File(deep + "/level.dat", "deep level", 0644).Write();

    ExtractInto(game);

    platform::TFileHandle file;
    ASSERT_EQ(platform::OpenForReading(game.Path(deep + "/level.dat"), file), 0);
    char buffer[32];
    EXPECT_EQ(platform::ReadAt(file, 0, buffer, sizeof buffer), 10);
    EXPECT_EQ(std::string(buffer, 10), "deep level");
}

} // namespace
