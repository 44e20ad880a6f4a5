#include "platform/shell/Shell.h"
#include "tests/shell/ParameterRow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

// Program start through ShellExecuteW, with a recorder program that notes
// where it ran and what it was given.

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Record {
    std::string folder;
    std::vector<std::string> arguments;
};

// The record appears by a rename; under Windows the renaming process may
// still hold it for a moment, so a record that cannot be read yet is read again.
std::optional<Record> WaitForRecord(const fs::path& path)
{
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        std::ifstream in(path);
        Record record;
        std::string line;
        size_t count = 0;
        if (in && std::getline(in, record.folder) && std::getline(in, line) && std::istringstream(line) >> count) {
            for (size_t i = 0; i < count && std::getline(in, line); ++i)
                record.arguments.push_back(line);
            return record;
        }
        if (std::chrono::steady_clock::now() > end)
            return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

class ShellTest : public ::testing::Test {
protected:
    ShellTest()
    {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("kalmoor-shell-") + test->name();
        // Rows are named "Test/Row".
        std::replace(name.begin(), name.end(), '/', '_');
        root = fs::temp_directory_path() / name;
        fs::remove_all(root);
        game = root / "game folder";
        fs::create_directories(game);
        fs::copy_file(RECORDER_PATH, game / "Kalmoor.exe");
    }
    ~ShellTest() override
    {
        std::error_code error;
        fs::remove_all(root, error);
    }

    fs::path root;
    fs::path game;
};

class ShellParameters : public ShellTest, public ::testing::WithParamInterface<ParameterRow> {};

// The game starts in its own folder with the parameters as a command line.
TEST_P(ShellParameters, ReachTheProgramInItsFolder)
{
    platform::ShellExecute("Kalmoor.exe", GetParam().parameters, game.string(), platform::SW_SHOWNORMAL);

    const std::optional<Record> record = WaitForRecord(game / "record.txt");
    ASSERT_TRUE(record) << "the program did not start";
    EXPECT_EQ(fs::path(record->folder), game);
    EXPECT_EQ(record->arguments, GetParam().arguments);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ShellParameters,
    ::testing::Values(ParameterRow {"None", "", {}},
                      ParameterRow {"Two", "-a -b", {"-a", "-b"}},
                      ParameterRow {"Quoted", "\"two words\" x", {"two words", "x"}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ShellTest, MissingProgramStartsNothingAndDoesNotThrow)
{
    fs::remove(game / "Kalmoor.exe");
    EXPECT_NO_THROW(platform::ShellExecute("Kalmoor.exe", "", game.string(), platform::SW_SHOWNORMAL));
}

} // namespace
