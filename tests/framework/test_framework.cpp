#include "platform/framework/Application.h"
#include "platform/framework/FileStream.h"
#include "tests/support/MessageBoxes.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace platform;
using testsupport::MessageBoxAnswerer;

namespace {

class FrameworkTest : public ::testing::Test {
protected:
    FrameworkTest() : application(1, argv) { application.Title = "Kalmoor - Update"; }

    char name[7] = "Update";
    char* argv[2] = {name, nullptr};
    TApplication application;
    MessageBoxAnswerer boxes;
};

TEST_F(FrameworkTest, AnEscapedExceptionIsReportedWithTheFrameworkWording)
{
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
        ASSERT_FALSE(boxes.Boxes().empty());
        EXPECT_EQ(boxes.Boxes().back().text, c.shown);
        EXPECT_EQ(boxes.Boxes().back().title, "Kalmoor - Update");
        EXPECT_EQ(boxes.Boxes().back().icon, QMessageBox::Critical);
    }
    EXPECT_EQ(boxes.Boxes().size(), std::size(cases));
}

TEST_F(FrameworkTest, TerminationWaitsForTheRunningHandler)
{
    bool ranToTheEnd = false;
    application.Handle([&] {
        application.Terminate();
        ShowMessage("Download failed"); // closes at once once termination is requested
        boxes.Answer("No");
        EXPECT_EQ(application.MessageBox("Update finished! Run Kalmoor Now ?", "Question", MB_YESNO), IDNO);
        ranToTheEnd = true;
    });
    EXPECT_TRUE(ranToTheEnd);
    EXPECT_TRUE(application.Terminated());
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].title, "Question");
}

TEST_F(FrameworkTest, ParamStrCountsFromTheProgram)
{
    char first[] = "-UPDATE";
    char* args[] = {name, first, nullptr};
    TApplication withArguments(2, args);
    EXPECT_EQ(withArguments.ParamStr(1), "-UPDATE");
    EXPECT_EQ(withArguments.ParamStr(2), "");
    EXPECT_EQ(withArguments.ParamStr(0), withArguments.ExeName);
}

TEST(FileStreamTest, MissingFolderNamesTheFileAndTheReason)
{
    try {
        TFileStream file("/nonexistent-folder/Version.txt", TFileMode::fmOpenRead);
        ADD_FAILURE() << "opened";
    } catch (const EFileError& error) {
        EXPECT_STREQ(error.what(), "Cannot open file \"/nonexistent-folder/Version.txt\". No such file or directory");
    }
    EXPECT_FALSE(FileExists("/"));
    EXPECT_EQ(ExtractFilePath("/games/kalmoor/Update"), "/games/kalmoor/");
    EXPECT_EQ(ExtractFilePath("Update"), "");
}

} // namespace
