#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using testsupport::TChildProcess;

namespace {

// Under wine a Windows test reaches Linux programs too: the same rows run on both.
void SkipWithoutLinuxPrograms()
{
#ifdef _WIN32
    if (testsupport::WindowsPath("/bin/sh").empty())
        GTEST_SKIP() << "Linux programs can be started only under wine";
#endif
}

struct ExitRow {
    const char* what;
    std::string script; // for /bin/sh -c; "FILE" stands for the path of a file holding "bytes\n"
    int exitCode;
    std::string errorOutput;
};

void PrintTo(const ExitRow& row, std::ostream* out)
{
    *out << row.what;
}

} // namespace

class ChildProcessExit : public ::testing::TestWithParam<ExitRow> {};

TEST_P(ChildProcessExit, ReportsCodeAndErrorOutput)
{
    SkipWithoutLinuxPrograms();
    const TScratchFolder folder;
    WriteFile(folder.Path("file"), "bytes\n");
    // The path goes as an argument of its own, so a Linux program under wine gets its Linux path.
    TChildProcess shell("/bin/sh", {"-c", GetParam().script, "sh", folder.Path("file")});
    EXPECT_EQ(shell.Wait(), GetParam().exitCode);
    EXPECT_EQ(shell.ErrorOutput(), GetParam().errorOutput);
    EXPECT_TRUE(shell.WaitFor(std::chrono::milliseconds(0)));
}

INSTANTIATE_TEST_SUITE_P(Rows, ChildProcessExit, ::testing::Values(
    ExitRow{"Success", "exit 0", 0, ""},
    ExitRow{"Failure", "echo oops >&2; exit 3", 3, "oops\n"},
    ExitRow{"NoLineBreak", "printf 'a\\nb' >&2; exit 1", 1, "a\nb"},
    ExitRow{"ReadsFileArgument", "cat \"$1\" >&2", 0, "bytes\n"}),
    [](const auto& info) { return info.param.what; });

TEST(ChildProcess, KillEndsItAsASignalWould)
{
    SkipWithoutLinuxPrograms();
    TChildProcess sleeper("/bin/sleep", {"60"});
    EXPECT_FALSE(sleeper.WaitFor(std::chrono::milliseconds(200)));
    sleeper.Kill();
    EXPECT_EQ(sleeper.Wait(), TChildProcess::killedExitCode);
}

TEST(ChildProcess, MissingProgramCannotBeStarted)
{
    TChildProcess missing("/nonexistent/program", {});
    EXPECT_EQ(missing.Wait(), -1);
}
