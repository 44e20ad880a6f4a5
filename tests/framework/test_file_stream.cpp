#include "platform/framework/DiskSpace.h"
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
        for (const TFileMode mode : {TFileMode::fmCreate, TFileMode::fmOpenRead, TFileMode::fmCreateNew}) {
            try {
                TFileStream second(path, mode);
                ADD_FAILURE() << "opened twice";
            } catch (const EFileError& error) {
                const std::string verb = mode == TFileMode::fmOpenRead ? "open" : "create";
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

// What no disk holds is refused before the file changes, as on a full disk.
TEST(FileStreamTest, GrowingPastTheFreeSpaceRaisesDiskFullAndKeepsTheSize)
{
    const TTemporaryFolder folder;
    TFileStream stream(folder.Path("Kalmoor-Update.zip"), TFileMode::fmCreate);
    stream.Write("abc", 3);
    const int64_t huge = int64_t{1} << 60;
    try {
        stream.SetSize(huge);
        ADD_FAILURE() << "a size of 1 EiB was accepted";
    } catch (const EDiskFull& error) {
        EXPECT_EQ(error.Needed, huge - 3 + static_cast<int64_t>(RoomMargin));
        EXPECT_GE(error.Free, 0);
        EXPECT_LT(error.Free, huge);
    }
    EXPECT_EQ(stream.Size(), 3);
}

// What stands at the name of a file created new: it goes, and a file it
// names or shares its bytes with stays as it is.
struct TInTheWay {
    std::string Name;
    // Puts it at `path`; `other` is a file beside it with bytes of its own.
    void (*Plant)(const std::string& path, const std::string& other);
};

void PrintTo(const TInTheWay& row, std::ostream* out) { *out << row.Name; }

class FileStreamCreatedNew : public ::testing::TestWithParam<TInTheWay> {};

TEST_P(FileStreamCreatedNew, ReplacesWhatStoodAtItsNameAndNothingElse)
{
    const TTemporaryFolder folder;
    const std::string path = folder.Path("Kalmoor-Update.zip");
    const std::string other = folder.Path("save.sav");
    std::ofstream(other) << "the player's own bytes";
    GetParam().Plant(path, other);
    {
        TFileStream created(path, TFileMode::fmCreateNew);
        EXPECT_EQ(created.Size(), 0);
        created.Write("archive", 7);
    }
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(path)));
    EXPECT_EQ(Contents(path), "archive");
    EXPECT_EQ(Contents(other), "the player's own bytes");
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileStreamCreatedNew, ::testing::Values(
    TInTheWay{"Nothing", [](const std::string&, const std::string&) {}},
    TInTheWay{"AnOldFile", [](const std::string& path, const std::string&) { std::ofstream(path) << "old bytes"; }},
    TInTheWay{"ASecondName", [](const std::string& path, const std::string& other) { fs::create_hard_link(other, path); }}
#ifndef _WIN32
    , TInTheWay{"ALink", [](const std::string& path, const std::string& other) { fs::create_symlink(other, path); }}
#endif
    ),
    [](const auto& info) { return info.param.Name; });

TEST(FileStreamTest, AFolderAtTheNameOfAFileCreatedNewStays)
{
    const TTemporaryFolder folder;
    const std::string path = folder.Path("Kalmoor-Update.zip");
    fs::create_directory(path);
    std::ofstream(path + "/inside") << "kept";
    EXPECT_THROW(TFileStream(path, TFileMode::fmCreateNew), EFileError);
    EXPECT_EQ(Contents(path + "/inside"), "kept");
}

struct TNotAFile {
    std::string Name;
    // Where it is, given the test's folder.
    std::string (*Path)(const TTemporaryFolder& folder);
    // The reason named, when every system gives the same one.
    std::string Reason;
};

void PrintTo(const TNotAFile& row, std::ostream* out) { *out << row.Name; }

class FileStreamNotAFile : public ::testing::TestWithParam<TNotAFile> {};

TEST_P(FileStreamNotAFile, IsRefusedAtOnce)
{
    const TTemporaryFolder folder;
    const std::string path = GetParam().Path(folder);
    for (const TFileMode mode : {TFileMode::fmOpenRead, TFileMode::fmCreate}) {
        try {
            TFileStream stream(path, mode);
            ADD_FAILURE() << "opened as a file";
        } catch (const EFileError& error) {
            const std::string verb = mode == TFileMode::fmCreate ? "create" : "open";
            EXPECT_EQ(std::string(error.what()).rfind("Cannot " + verb + " file \"" + path + "\". ", 0), 0u)
                << error.what();
            if (!GetParam().Reason.empty()) {
                EXPECT_EQ(std::string(error.what()), "Cannot " + verb + " file \"" + path + "\". " + GetParam().Reason);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileStreamNotAFile, ::testing::Values(
#ifdef _WIN32
    // The device, whatever folder the name stands in.
    TNotAFile{"NullDevice", [](const TTemporaryFolder& folder) { return folder.Path("NUL"); }, "Not a regular file"},
    // Windows opens no folder as a file and says why in its own words.
    TNotAFile{"Folder", [](const TTemporaryFolder& folder) { return folder.Path(""); }, ""}
#else
    TNotAFile{"NullDevice", [](const TTemporaryFolder&) { return std::string("/dev/null"); }, "Not a regular file"},
    // Opened for writing, a folder is refused before its kind is looked at.
    TNotAFile{"Folder", [](const TTemporaryFolder& folder) { return folder.Path(""); }, ""}
#endif
    ),
    [](const auto& info) { return info.param.Name; });

} // namespace
