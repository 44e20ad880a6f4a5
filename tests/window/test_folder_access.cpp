#include "app/window/FolderAccess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::TElevatedStart;

namespace {

constexpr int kDenied = 5;
constexpr int kDiskFull = 112;

// One system and one answer: what the decision asks, tells and returns.
struct TAccessCase {
    std::string Name;
    int WriteError;        // what trying to write in the folder gives
    bool CanElevate;       // Windows
    bool Elevated;
    bool AnswerYes;
    TElevatedStart Start;  // what starting the elevated copy gives
    TFolderVerdict Verdict;
    bool Asked;
    bool Started;
    std::string Told;      // empty: nothing
};

void PrintTo(const TAccessCase& row, std::ostream* out) { *out << row.Name; }

class FolderAccess : public ::testing::TestWithParam<TAccessCase> {};

TEST_P(FolderAccess, DecidesAsTheSystemAndThePlayerSay)
{
    const TAccessCase& row = GetParam();
    std::vector<std::string> asked;
    std::vector<std::string> told;
    int starts = 0;
    TFolderAccess access;
    access.TryWriting = [&] { return row.WriteError; };
    access.IsAccessDenied = [](int error) { return error == kDenied; };
    access.CanElevate = row.CanElevate;
    access.IsElevated = [&] { return row.Elevated; };
    access.Ask = [&](const std::string& question) {
        asked.push_back(question);
        return row.AnswerYes;
    };
    access.StartAsAdministrator = [&] {
        ++starts;
        return row.Start;
    };
    access.Tell = [&](const std::string& message) { told.push_back(message); };

    EXPECT_EQ(CheckGameFolder("C:\\Program Files\\Kalmoor", access), row.Verdict);

    if (row.Asked)
        EXPECT_EQ(asked, std::vector<std::string>{"Kalmoor is installed in a folder that only an administrator can "
                                                  "change:\n\nC:\\Program Files\\Kalmoor\n\nUpdate as administrator?"});
    else
        EXPECT_TRUE(asked.empty());
    EXPECT_EQ(starts, row.Started ? 1 : 0);
    EXPECT_EQ(told, row.Told.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.Told});
}

const std::string kNotWritable = "Cannot update: the folder \"C:\\Program Files\\Kalmoor\" is not writable.";
const std::string kRefused = "The update was not started: it needs an administrator's consent. Nothing was changed.";

INSTANTIATE_TEST_SUITE_P(EachCase, FolderAccess, ::testing::Values(
    TAccessCase{"Writable", 0, true, false, true, TElevatedStart::Started, TFolderVerdict::Go, false, false, ""},
    TAccessCase{"OtherFailureIsLeftToTheRun", kDiskFull, true, false, true, TElevatedStart::Started,
                TFolderVerdict::Go, false, false, ""},
    TAccessCase{"YesStartsTheElevatedCopy", kDenied, true, false, true, TElevatedStart::Started,
                TFolderVerdict::Handed, true, true, ""},
    TAccessCase{"NoFailsAsAlways", kDenied, true, false, false, TElevatedStart::Started, TFolderVerdict::Go, true,
                false, ""},
    TAccessCase{"RefusedConsentSaysSo", kDenied, true, false, true, TElevatedStart::Refused, TFolderVerdict::Stop,
                true, true, kRefused},
    TAccessCase{"FailedStartFailsAsAlways", kDenied, true, false, true, TElevatedStart::Failed, TFolderVerdict::Go,
                true, true, ""},
    TAccessCase{"ElevatedCopyNeverAsksAgain", kDenied, true, true, true, TElevatedStart::Started, TFolderVerdict::Go,
                false, false, ""},
    TAccessCase{"WithoutElevationSaysNotWritable", kDenied, false, false, true, TElevatedStart::Started,
                TFolderVerdict::Stop, false, false, kNotWritable}),
    [](const auto& info) { return info.param.Name; });

} // namespace
