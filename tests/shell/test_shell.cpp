/*
 * Starts small scripts through ShellExecute and checks what they saw of their start: folder,
 * arguments, standard input and session. The recorder script writes these to a file; WaitForRecord
 * polls for it, because the started program runs on its own, and reads the lines back in the order
 * they were written. ShellTest lays out the folders, with a decoy recorder in one of them, and
 * small scope classes change the working folder, PATH or stdin of the test process and put them
 * back.
 */
#include "platform/shell/Shell.h"
#include "tests/shell/ParameterRow.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// What a recorder script saw of its own start.
struct Record {
    // Without symbolic links, as pwd -P prints it.
    std::string folder;
    std::vector<std::string> arguments;
    // What the script's descriptor 0 leads to, such as /dev/null.
    std::string input;
    // The session id, sixth field of the script's stat line in /proc.
    long session = 0;
};

// WaitForRecord depends on this order of lines: for the arguments a and b they are the folder, 2,
// a, b, the input and the session. The count tells the reader where the arguments end. $$ is the
// script's own shell, so the input and session are its own and not those of readlink or cut. The
// record's path stands in single quotes and must not contain one.
std::string RecorderScript(const fs::path& record)
{
    // Written aside and renamed, so a reader never sees half a record.
    return "#!/bin/sh\n"
           "{\n"
           "  pwd -P\n"
           "  echo \"$#\"\n"
           "  for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
           "  readlink /proc/$$/fd/0\n"
           "  cut -d' ' -f6 /proc/$$/stat\n"
           "} > '" + record.string() + ".part' && mv '" + record.string() + ".part' '" + record.string() + "'\n";
}

// Gives the script five seconds to deliver its record and returns nothing if none appears.
std::optional<Record> WaitForRecord(const fs::path& path)
{
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > end)
            return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
    std::ifstream in(path);
    Record record;
    size_t count = 0;
    std::string line;
    std::getline(in, record.folder);
    std::getline(in, line);
    std::istringstream(line) >> count;
    // The count is tested before the read, so the loop never swallows the input line that follows
    // the last argument. With a count of 0 it reads nothing.
    for (size_t i = 0; i < count && std::getline(in, line); ++i)
        record.arguments.push_back(line);
    std::getline(in, record.input);
    std::getline(in, line);
    std::istringstream(line) >> record.session;
    return record;
}

// Runs the test from another folder and comes back.
class TWorkingFolder {
public:
    // The initialiser notes the old folder before the body changes it. The working folder belongs
    // to the whole process, so it has to be put back for later tests.
    explicit TWorkingFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    ~TWorkingFolder() { fs::current_path(previous_); }
    TWorkingFolder(const TWorkingFolder&) = delete;
    TWorkingFolder& operator=(const TWorkingFolder&) = delete;

private:
    fs::path previous_;
};

// Puts a folder first on PATH for one scope.
class TPathFirst {
public:
    // The old value is copied into a string because the pointer from getenv may not survive the
    // setenv below.
    explicit TPathFirst(const fs::path& folder) : previous_(std::getenv("PATH") ? std::getenv("PATH") : "")
    {
        ::setenv("PATH", (folder.string() + ":" + previous_).c_str(), 1);
    }
    ~TPathFirst() { ::setenv("PATH", previous_.c_str(), 1); }
    TPathFirst(const TPathFirst&) = delete;
    TPathFirst& operator=(const TPathFirst&) = delete;

private:
    std::string previous_;
};

// Gives the test a pipe as its stdin, so a child that inherited ours would show it.
class TPipeAsInput {
public:
    // The duplicate keeps the original stdin open while descriptor 0 leads to the pipe.
    TPipeAsInput() : saved_(::dup(STDIN_FILENO))
    {
        // Descriptor 0 remains as the only end of the pipe. With the write end closed, a read from
        // it meets the end of the file instead of blocking.
        int ends[2];
        if (::pipe(ends) == 0) {
            ::dup2(ends[0], STDIN_FILENO);
            ::close(ends[0]);
            ::close(ends[1]);
        }
    }
    ~TPipeAsInput()
    {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }
    TPipeAsInput(const TPipeAsInput&) = delete;
    TPipeAsInput& operator=(const TPipeAsInput&) = delete;

private:
    int saved_;
};

constexpr unsigned executable = 0750;
// No execute bit for anyone: this is what makes setup.sh a document in ShellDocument.
constexpr unsigned document = 0600;

// Folders of its own per test: "work" is the folder handed to ShellExecute,
// "elsewhere" the test's own working folder, which holds a decoy recorder
// that must never run.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Links are resolved here so that the folders compare equal to what pwd -P prints in the
        // script.
        root_ = fs::canonical(scratch_.Path());
        WriteFile(Work() / "record.sh", RecorderScript(RecordPath()), executable);
        WriteFile(Elsewhere() / "record.sh", RecorderScript(DecoyRecordPath()), executable);
    }

    fs::path Work() const { return root_ / "work"; }
    fs::path Elsewhere() const { return root_ / "elsewhere"; }
    fs::path RecordPath() const { return root_ / "record"; }
    fs::path DecoyRecordPath() const { return root_ / "decoy-record"; }
    fs::path Root() const { return root_; }
    // A leading "ROOT/" or "WORK/" stands for that folder.
    std::string Expand(std::string text) const
    {
        // The slash stays: ROOT/bin/record.sh becomes the root folder followed by /bin/record.sh.
        // Text with neither prefix, such as a web address, comes back unchanged.
        if (text.starts_with("ROOT/"))
            text.replace(0, 4, Root().string());
        else if (text.starts_with("WORK/"))
            text.replace(0, 4, Work().string());
        return text;
    }

private:
    TScratchFolder scratch_{"kalmoor-shell"};
    fs::path root_;
};

// WNOHANG keeps waitpid from blocking. It gives 0 for a child still running and a process id for
// one that has ended, and both count as children here; only the error ECHILD means there is none.
// A child that has ended is collected by the call.
bool HasChildren()
{
    return !(::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);
}

} // namespace

class ShellParameters : public ShellTest, public ::testing::WithParamInterface<ParameterRow> {};

TEST_P(ShellParameters, ReachTheProgramSplitOnBlanks)
{
    platform::ShellExecute("record.sh", GetParam().parameters, Work().string(), platform::SW_SHOWNORMAL);

    const std::optional<Record> record = WaitForRecord(RecordPath());
    // The record is empty after a timeout, so the test must stop before it is dereferenced.
    ASSERT_TRUE(record);
    EXPECT_EQ(record->arguments, GetParam().arguments);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ShellParameters,
    ::testing::Values(ParameterRow {"EmptyGivesNone", "", {}},
                      ParameterRow {"OneWord", "-silent", {"-silent"}},
                      ParameterRow {"SeveralWords", "-update -lang de", {"-update", "-lang", "de"}},
                      ParameterRow {"RunsOfBlanksAndTabs", "  a \t b   c ", {"a", "b", "c"}}),
    [](const auto& info) { return std::string(info.param.what); });

struct FolderRow {
    const char* what;
    // Where the recorder lies, under the test's root folder.
    const char* script;
    // The file name handed to ShellExecute, after Expand.
    const char* given;
};

void PrintTo(const FolderRow& row, std::ostream* out)
{
    *out << row.what;
}

class ShellFolder : public ShellTest, public ::testing::WithParamInterface<FolderRow> {};

TEST_P(ShellFolder, IsTheGivenOneWhateverOursIs)
{
    // The first row writes over the recorder from SetUp with the same script; the others put one
    // where there was none.
    WriteFile(Root() / GetParam().script, RecorderScript(RecordPath()), executable);
    const TWorkingFolder elsewhere(Elsewhere());

    platform::ShellExecute(Expand(GetParam().given), "", Work().string(), platform::SW_SHOWNORMAL);

    const std::optional<Record> record = WaitForRecord(RecordPath());
    ASSERT_TRUE(record);
    // The script's own place must not matter: the one in work/tools and the one in bin both have
    // to run in work.
    EXPECT_EQ(record->folder, Work().string());
    EXPECT_FALSE(fs::exists(DecoyRecordPath()));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ShellFolder,
    ::testing::Values(FolderRow {"RelativeFileName", "work/record.sh", "record.sh"},
                      FolderRow {"RelativePathIntoASubfolder", "work/tools/record.sh", "tools/record.sh"},
                      FolderRow {"AbsolutePathToAnotherFolder", "bin/record.sh", "ROOT/bin/record.sh"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ShellTest, StartedProgramIsNotTiedToUs)
{
    const TPipeAsInput pipeAsInput;
    platform::ShellExecute("record.sh", "", Work().string(), platform::SW_SHOWNORMAL);

    const std::optional<Record> record = WaitForRecord(RecordPath());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->input, "/dev/null");
    // The same session would leave the program tied to the terminal and session the test runs in.
    EXPECT_NE(record->session, ::getsid(0));
    // The program must not be our child, and a helper process used to start it must have been
    // collected already.
    EXPECT_FALSE(HasChildren());
}

struct MissingRow {
    const char* what;
    const char* file;
    const char* folder;
};

void PrintTo(const MissingRow& row, std::ostream* out)
{
    *out << row.what;
}

class ShellMissing : public ShellTest, public ::testing::WithParamInterface<MissingRow> {};

// The decoy in our own folder would answer if the name were resolved there.
TEST_P(ShellMissing, StartsNothingAndDoesNotThrow)
{
    const TWorkingFolder elsewhere(Elsewhere());
    // This folder exists but holds no record.sh, while ROOT/missing is never created, so the two
    // rows fail for different reasons.
    fs::create_directories(Root() / "empty");

    EXPECT_NO_THROW(platform::ShellExecute(Expand(GetParam().file), "", Expand(GetParam().folder),
                                           platform::SW_SHOWNORMAL));
    // A start that fails must not leave an ended child behind either.
    EXPECT_FALSE(HasChildren());

    // A program started after it has run to its end; a wrong start would have too.
    platform::ShellExecute("record.sh", "", Work().string(), platform::SW_SHOWNORMAL);
    ASSERT_TRUE(WaitForRecord(RecordPath()));
    EXPECT_FALSE(fs::exists(DecoyRecordPath()));
}

INSTANTIATE_TEST_SUITE_P(Rows, ShellMissing,
                         ::testing::Values(MissingRow {"NotInTheFolder", "record.sh", "ROOT/empty"},
                                           MissingRow {"FolderMissing", "record.sh", "ROOT/missing"},
                                           MissingRow {"AbsolutePathToNothing", "ROOT/nothing.sh", "WORK/"}),
                         [](const auto& info) { return std::string(info.param.what); });

struct DocumentRow {
    const char* what;
    const char* file;
    // The one argument the opener must see, after Expand.
    const char* opened;
};

void PrintTo(const DocumentRow& row, std::ostream* out)
{
    *out << row.what;
}

class ShellDocument : public ShellTest, public ::testing::WithParamInterface<DocumentRow> {};

TEST_P(ShellDocument, GoesToTheDesktopOpenerInTheGivenFolder)
{
    WriteFile(Work() / "notes.txt", "read me\n", document);
    WriteFile(Work() / "setup.sh", "#!/bin/sh\n", document);
    // A recorder under the opener's name comes first on PATH, so the test sees the call and no
    // desktop program opens.
    WriteFile(Root() / "desktop" / "xdg-open", RecorderScript(RecordPath()), executable);
    const TPathFirst desktop(Root() / "desktop");
    const TWorkingFolder elsewhere(Elsewhere());

    // The parameters must not reach the opener, which the comparison with a single argument below
    // checks.
    platform::ShellExecute(GetParam().file, "-ignored", Work().string(), platform::SW_SHOWNORMAL);

    const std::optional<Record> record = WaitForRecord(RecordPath());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->folder, Work().string());
    // A file arrives with its full path, notes.txt as the work folder followed by /notes.txt,
    // while the address arrives as it was given.
    EXPECT_EQ(record->arguments, std::vector<std::string> {Expand(GetParam().opened)});
}

INSTANTIATE_TEST_SUITE_P(Rows, ShellDocument,
                         ::testing::Values(DocumentRow {"Document", "notes.txt", "WORK/notes.txt"},
                                           DocumentRow {"ScriptWithoutExecuteBit", "setup.sh", "WORK/setup.sh"},
                                           DocumentRow {"Address", "https://kalmoor.invalid/news",
                                                        "https://kalmoor.invalid/news"}),
                         [](const auto& info) { return std::string(info.param.what); });
