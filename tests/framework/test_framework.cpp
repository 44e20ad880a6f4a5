/*
 * Exercises how the application object reports exceptions, terminates and hands out its arguments,
 * and how the file stream opens and grows files. The application tests share a fixture that pairs
 * one application with a recorder of message boxes: a test acts through the application, then
 * reads text, title and icon back from the recorder. The stream tests need no fixture and work on
 * an absent path or in a scratch folder, checking the text or the numbers an exception carries.
 */
#include "platform/framework/Application.h"
#include "platform/framework/DiskSpace.h"
#include "platform/framework/FileStream.h"
#include "tests/support/Files.h"
#include "tests/support/MessageBoxes.h"
#include "tests/support/Snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <vector>
#ifdef _WIN32
#include "platform/framework/WinText.h"
#else
#include <sys/stat.h>
#endif

using namespace platform;
using testsupport::MessageBoxAnswerer;

namespace {

// The system's words for a folder that is not there.
#ifdef _WIN32
// ERROR_PATH_NOT_FOUND; <windows.h> would rename MessageBox.
const std::string kNoSuchFolder = FileErrorMessage(3);
#else
const std::string kNoSuchFolder = "No such file or directory";
#endif

class FrameworkTest : public ::testing::Test {
protected:
    FrameworkTest() : application(1, argv) { application.Title = "Kalmoor - Update"; }

    // Declaration order matters: argv points into name and the application is built from argv, so
    // both must be initialised before it. Seven chars hold six letters and the terminator.
    char name[7] = "Update";
    char* argv[2] = {name, nullptr};
    TApplication application;
    MessageBoxAnswerer boxes;
};

TEST_F(FrameworkTest, AnEscapedExceptionIsReportedWithTheFrameworkWording)
{
    // A full stop is added after a letter, a digit or a colon, but not after a full stop, a
    // closing parenthesis or an empty message: "code 9" is shown as "code 9.".
    const struct {
        std::string message, shown;
    } cases[] = {
        {"Disk full", "Disk full."},       {"Read timed out.", "Read timed out."},
        {"code 9", "code 9."},             {"see (below)", "see (below)"},
        {"name:", "name:."},               {"", ""},
    };
    for (const auto& c : cases) {
        bool after = false;
        application.Handle([&] {
            throw std::runtime_error(c.message);
            after = true;
        });
        EXPECT_FALSE(after);
        // An assertion that stops the test, because back() on an empty list is undefined.
        ASSERT_FALSE(boxes.Boxes().empty());
        EXPECT_EQ(boxes.Boxes().back().text, c.shown);
        EXPECT_EQ(boxes.Boxes().back().title, "Kalmoor - Update");
        EXPECT_EQ(boxes.Boxes().back().icon, QMessageBox::Critical);
    }
    // One box per case, so the empty message is shown too.
    EXPECT_EQ(boxes.Boxes().size(), std::size(cases));
}

TEST_F(FrameworkTest, TerminationWaitsForTheRunningHandler)
{
    bool ranToTheEnd = false;
    application.Handle([&] {
        application.Terminate();
        ShowMessage("Download failed"); // closes at once once termination is requested
        // The answer is set before the call, since MessageBox returns only once the box has been
        // answered.
        boxes.Answer("No");
        EXPECT_EQ(application.MessageBox("Update finished! Run Kalmoor Now ?", "Question", MB_YESNO), IDNO);
        ranToTheEnd = true;
    });
    EXPECT_TRUE(ranToTheEnd);
    EXPECT_TRUE(application.Terminated());
    // Only the question is recorded; the earlier message left no box.
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].title, "Question");
}

TEST_F(FrameworkTest, ParamStrCountsFromTheProgram)
{
    char first[] = "-UPDATE";
    char* args[] = {name, first, nullptr};
    TApplication withArguments(2, args);
    EXPECT_EQ(withArguments.ParamStr(1), "-UPDATE");
    // An index past the last argument gives an empty string instead of failing.
    EXPECT_EQ(withArguments.ParamStr(2), "");
    EXPECT_EQ(withArguments.ParamStr(0), withArguments.ExeName);
}

TEST(FileStreamTest, MissingFolderNamesTheFileAndTheReason)
{
    try {
        TFileStream file("/nonexistent-folder/Version.txt", TFileMode::fmOpenRead);
        ADD_FAILURE() << "opened";
    } catch (const EFileError& error) {
        EXPECT_EQ(error.what(), "Cannot open file \"/nonexistent-folder/Version.txt\". " + kNoSuchFolder);
    }
    // The root exists but is a folder, so it does not count as a file.
    EXPECT_FALSE(FileExists("/"));
    EXPECT_EQ(ExtractFilePath("/games/kalmoor/Update"), "/games/kalmoor/");
    EXPECT_EQ(ExtractFilePath("Update"), "");
}

// A pipe would wait for a writer, a device could be read for ever: neither
// may pass as a file, and neither may hold up the opener.
TEST(FileStreamTest, OnlyRegularFilesOpenAndNothingElseBlocks)
{
    TScratchFolder folder;
    const std::string subfolder = folder.Path("folder");
    std::filesystem::create_directory(subfolder);
    std::vector<std::string> others = {subfolder};
#ifndef _WIN32
    // Windows keeps pipes and devices out of folders.
    const std::string pipe = folder.Path("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    const std::string device = folder.Path("device");
    // A link stands in for a device node, which ordinary users may not create.
    std::filesystem::create_symlink("/dev/zero", device);
    others.insert(others.end(), {pipe, device});
#endif

    for (const std::string& path : others) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(FileExists(path));
        try {
            TFileStream file(path, TFileMode::fmOpenRead);
            ADD_FAILURE() << "opened";
        } catch (const EFileError& error) {
            EXPECT_EQ(error.what(), "Cannot open file \"" + path + "\". Not a regular file");
        }
        EXPECT_THROW(TFileStream(path, TFileMode::fmCreate), EFileError);
    }
#ifndef _WIN32
    // The link dangles until the next statement creates its target; afterwards it counts as a file
    // because links are followed.
    std::filesystem::create_symlink(folder.Path("regular"), folder.Path("link"));
    TFileStream(folder.Path("regular"), TFileMode::fmCreate);
    EXPECT_TRUE(FileExists(folder.Path("link")));
#endif
}

// A file is never sized beyond what its disk can hold: the refusal comes at
// once, says how much was asked and how much is free, and changes nothing.
TEST(FileStreamTest, GrowingPastTheFreeSpaceIsRefusedBeforeAnythingChanges)
{
    TScratchFolder folder;
    const std::string path = folder.Path("archive");
    TFileStream file(path, TFileMode::fmCreate);
    file.Write("abc", 3);
    const int64_t free = DiskFree(folder.Path());
    try {
        // The extra 1 GiB keeps the request too large even if other programs free some space after
        // the measurement.
        file.SetSize(3 + free + (int64_t{1} << 30));
        ADD_FAILURE() << "sized";
    } catch (const EDiskFull& error) {
        // Needed counts the growth plus the margin, not the final size: the 3 bytes already
        // written drop out.
        EXPECT_EQ(error.Needed, free + (int64_t{1} << 30) + static_cast<int64_t>(RoomMargin));
        EXPECT_LT(error.Free, error.Needed);
        EXPECT_GT(error.Free, 0);
    }
    EXPECT_EQ(file.Size(), 3);
    // The refusal leaves the stream usable, so a modest growth still succeeds.
    file.SetSize(3 + 4096);
    EXPECT_EQ(file.Size(), 3 + 4096);
    EXPECT_THROW(DiskFree(folder.Path("missing/x")), EPlatformError);
}

} // namespace
