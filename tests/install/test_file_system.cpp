#include "platform/framework/FileStream.h"
#include "platform/install/FileSystem.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <filesystem>

#ifdef _WIN32
#include "platform/framework/WinText.h"

#include <windows.h>
#endif

// The installation's file-system calls alone, on every system they build
// for, Windows under wine included.

namespace {

namespace fs = std::filesystem;
using namespace platform;

// A staging folder's lock refuses a second lock, also from this process, and
// nothing else: the old copies of replaced files still move into it.
TEST(FileSystem, AFolderLockRefusesOnlyAnotherLockUntilItCloses)
{
    const TScratchFolder scratch;
    const std::string folder = scratch.Path("staging");
    fs::create_directory(folder);
    WriteFile(scratch.Path("readme.txt"), "old readme\n");
    TFileHandle lock;
    ASSERT_EQ(LockFolder(folder, lock), 0);

    EXPECT_FALSE(TryLockFolder(folder));
    EXPECT_EQ(MovePath(scratch.Path("readme.txt"), folder + "/old"), 0);
    EXPECT_EQ(ReadFile(folder + "/old"), "old readme\n");

    EXPECT_EQ(lock.Close(), 0);
    EXPECT_TRUE(TryLockFolder(folder));
}

TEST(FileSystem, NoFolderNoLock)
{
    const TScratchFolder scratch;
    EXPECT_FALSE(TryLockFolder(scratch.Path("missing")));
    EXPECT_FALSE(TryLockFile(scratch.Path("missing.zip")));
}

// A download being written holds its file; once it is closed, recovery takes
// the file's lock and removes it.
TEST(FileSystem, ADownloadBeingWrittenCannotBeTakenAndIsRemovedOnceClosed)
{
    const TScratchFolder scratch;
    const std::string archive = scratch.Path("Kalmoor-Update.zip");
    {
        TFileStream writing(archive, TFileMode::fmCreate);
        writing.Write("PK", 2);
        EXPECT_FALSE(TryLockFile(archive));
    }
    const TFileHandle lock = TryLockFile(archive);
    ASSERT_TRUE(lock);
    EXPECT_EQ(RemoveFile(archive), 0);
}

// The stager reads a download while its stream still writes it.
TEST(FileSystem, ADownloadBeingWrittenCanBeFollowed)
{
    const TScratchFolder scratch;
    const std::string archive = scratch.Path("Kalmoor-Update.zip");
    TFileStream writing(archive, TFileMode::fmCreate);
    writing.Write("PK\3\4", 4);
    TFileHandle reading;
    ASSERT_EQ(OpenForReading(archive, reading), 0);
    char bytes[8];
    EXPECT_EQ(ReadAt(reading, 0, bytes, sizeof bytes), 4);
    EXPECT_EQ(std::string(bytes, 4), "PK\3\4");
}

TEST(FileSystem, InspectTellsFilesFoldersAndMissingPathsApart)
{
    const TScratchFolder scratch;
    WriteFile(scratch.Path("a/file.txt"), "x");
    TFileInfo file, folder, missing;
    ASSERT_EQ(Inspect(scratch.Path("a/file.txt"), false, file), 0);
    ASSERT_EQ(Inspect(scratch.Path("a"), true, folder), 0);
    ASSERT_EQ(Inspect(scratch.Path("a/none"), false, missing), 0);
    EXPECT_EQ(file.Kind, TFileKind::File);
    EXPECT_EQ(folder.Kind, TFileKind::Folder);
    EXPECT_EQ(missing.Kind, TFileKind::Missing);
    EXPECT_EQ(file.Volume, folder.Volume);
    EXPECT_TRUE(IsMissing(RemoveFile(scratch.Path("a/none"))));
}

TEST(FileSystem, AMoveReplacesTheFileOfThatName)
{
    const TScratchFolder scratch;
    WriteFile(scratch.Path("new"), "new bytes");
    WriteFile(scratch.Path("target"), "old bytes");
    ASSERT_EQ(MovePath(scratch.Path("new"), scratch.Path("target")), 0);
    EXPECT_EQ(ReadFile(scratch.Path("target")), "new bytes");
    EXPECT_FALSE(fs::exists(scratch.Path("new")));
}

TEST(FileSystem, UniqueFoldersGetNamesOfTheirOwn)
{
    const TScratchFolder scratch;
    std::string first = scratch.Path(".kalmoor-update-"), second = first;
    ASSERT_EQ(MakeUniqueFolder(first), 0);
    ASSERT_EQ(MakeUniqueFolder(second), 0);
    EXPECT_NE(first, second);
    EXPECT_TRUE(fs::is_directory(first));
    EXPECT_TRUE(fs::is_directory(second));
}

#ifdef _WIN32

// A file another program keeps open without sharing its removal, as a virus
// scanner or an editor may, cannot be moved: the installation hears that it
// is in use, in the same words on every Windows.
TEST(FileSystemWindows, AFileHeldWithoutSharingRemovalIsInUse)
{
    const TScratchFolder scratch;
    WriteFile(scratch.Path("levels.dat"), "old levels");
    const HANDLE held = ::CreateFileW(WidePath(scratch.Path("levels.dat")).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const int error = MovePath(scratch.Path("levels.dat"), scratch.Path("old-levels.dat"));
    ::CloseHandle(held);

    EXPECT_TRUE(IsInUse(error));
    EXPECT_EQ(SystemMessage(error), kFileInUse);
    EXPECT_EQ(MovePath(scratch.Path("levels.dat"), scratch.Path("old-levels.dat")), 0);
}

// A file another program is reading, as the C runtime opens it, cannot be
// replaced by moving another onto it until the reader lets go: that too is
// a file in use, worth the wait.
TEST(FileSystemWindows, AFileBeingReadCannotBeReplacedForTheMoment)
{
    const TScratchFolder scratch;
    WriteFile(scratch.Path("note"), "old");
    WriteFile(scratch.Path("note.new"), "new");
    const HANDLE held = ::CreateFileW(WidePath(scratch.Path("note")).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const int error = MovePath(scratch.Path("note.new"), scratch.Path("note"));
    ::CloseHandle(held);

    EXPECT_TRUE(IsInUse(error)) << SystemMessage(error);
    EXPECT_EQ(MovePath(scratch.Path("note.new"), scratch.Path("note")), 0);
    EXPECT_EQ(ReadFile(scratch.Path("note")), "new");
}

// A running program's file is neither written over nor removed, but moved;
// its moved copy goes once the program has ended.
TEST(FileSystemWindows, ARunningProgramsFileMovesAsideAndGoesOnceItEnds)
{
    const TScratchFolder scratch;
    const std::string program = scratch.Path("Update.exe");
    fs::copy_file(EVENTCTL_PATH, program);
    testsupport::TChildProcess running(program, {"wait", "KalmoorFileSystemTest", "--timeout", "60000"});
    ASSERT_FALSE(running.WaitFor(std::chrono::milliseconds(300))) << running.ErrorOutput();

    EXPECT_NE(RemoveFile(program), 0);
    ASSERT_EQ(MovePath(program, scratch.Path("old-Update.exe")), 0);
    EXPECT_NE(RemoveFile(scratch.Path("old-Update.exe")), 0);
    WriteFile(program, "new updater");

    running.Kill();
    running.Wait();
    EXPECT_EQ(RemoveFile(scratch.Path("old-Update.exe")), 0);
    EXPECT_EQ(ReadFile(program), "new updater");
}

// Past 260 characters every call goes through the "\\?\" prefix.
TEST(FileSystemWindows, PathsPastTheOldLimitWork)
{
    const TScratchFolder scratch;
    std::string deep = scratch.Path("data");
    ASSERT_EQ(MakeFolder(deep), 0);
    while (deep.size() < 320) {
        deep += "/" + std::string(40, 'd');
        ASSERT_EQ(MakeFolder(deep), 0) << deep.size();
    }
    TFileHandle file;
    ASSERT_EQ(CreateNewFile(deep + "/level.dat", file), 0);
    ASSERT_EQ(WriteAll(file, "deep level", 10), 0);
    ASSERT_EQ(file.Close(), 0);
    ASSERT_EQ(MovePath(deep + "/level.dat", deep + "/moved.dat"), 0);
    TFileInfo info;
    ASSERT_EQ(Inspect(deep + "/moved.dat", false, info), 0);
    EXPECT_EQ(info.Kind, TFileKind::File);
    EXPECT_EQ(RemoveFile(deep + "/moved.dat"), 0);
}

#endif

} // namespace
