#include "platform/framework/FileStream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// The file stream alone: no Qt, so these run on every system the layer
// builds for, Windows under wine included.

using namespace platform;

namespace {

namespace fs = std::filesystem;

class TTemporaryFolder {
public:
    TTemporaryFolder()
    {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = fs::temp_directory_path() / (std::string("kalmoor-") + test->test_suite_name() + "-" + test->name());
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TTemporaryFolder()
    {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    TTemporaryFolder(const TTemporaryFolder&) = delete;
    TTemporaryFolder& operator=(const TTemporaryFolder&) = delete;
    std::string Path(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

std::string Contents(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(FileStreamTest, AFileHeldByAnotherStreamIsRefusedAndKeepsItsBytes)
{
    const TTemporaryFolder folder;
    const std::string path = folder.Path("Kalmoor-Update.zip");
    std::ofstream(path) << "old bytes";
    {
        const TFileStream holder(path, TFileMode::fmOpenRead);
        for (const TFileMode mode : {TFileMode::fmCreate, TFileMode::fmOpenRead}) {
            try {
                TFileStream second(path, mode);
                ADD_FAILURE() << "opened twice";
            } catch (const EFileError& error) {
                const std::string verb = mode == TFileMode::fmCreate ? "create" : "open";
                EXPECT_EQ(std::string(error.what()), "Cannot " + verb + " file \"" + path +
                                                         "\". The process cannot access the file because it "
                                                         "is being used by another process");
            }
        }
    }
    // Read once the holder is gone: Windows lets nobody read it before.
    EXPECT_EQ(Contents(path), "old bytes");
    TFileStream created(path, TFileMode::fmCreate);
    EXPECT_EQ(created.Size(), 0);
    created.SetSize(1000);
    created.Write("abc", 3);
    EXPECT_EQ(created.Size(), 1000);
    EXPECT_EQ(created.Position(), 3);
}

} // namespace
