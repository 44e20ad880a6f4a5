#include "platform/framework/ShownPath.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/SmallDisk.h"
#include "tests/update/UpdateFixture.h"

#include <QPushButton>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// A message box wider than this many characters a line no longer fits a
// 1024-pixel screen in the usual font.
constexpr size_t kWidestLine = 130;

size_t WidestLine(const std::string& text)
{
    std::istringstream lines(text);
    size_t widest = 0;
    for (std::string line; std::getline(lines, line);)
        widest = std::max(widest, line.size());
    return widest;
}

// Archives that reach the game folder but cannot be installed: each run
// names the reason in one short box and leaves the game folder as it was,
// without the archive or anything staged.
class ArchiveFault;

struct TArchiveFault {
    std::string Name;
    // Writes the archive to the path given and returns what holds a resource it made.
    std::function<std::shared_ptr<void>(ArchiveFault& test, const std::string& archive)> Arrange;
    std::string Message;
    // When set, the message shows this path of the game folder between the two parts of `Message`.
    std::string GamePath = {};
    std::string MessageEnd = {};
    // The system's own words that end the message, which Windows words its own way.
    std::string SystemWords = {};
    // The row needs a second disk, which only a process allowed to mount can make.
    bool NeedsAnotherDisk = false;
};

// The rows arrange the game folder through the fixture.
class ArchiveFault : public UpdateFixture, public ::testing::WithParamInterface<TArchiveFault> {
public:
    using UpdateFixture::BuildArchive;
    using UpdateFixture::GamePath;
    using UpdateFixture::WriteGameFile;
};

TEST_P(ArchiveFault, EndsWithItsReason)
{
    const TArchiveFault& row = GetParam();
    const std::string built = scratch.Path("built.zip");
    const std::shared_ptr<void> held = row.Arrange(*this, built);
    if (row.NeedsAnotherDisk && !held)
        GTEST_SKIP() << "no second disk can be mounted here";
    ServeArchive(Ok(ReadFile(built)));
    const TSnapshot arranged = SnapshotOf(game.Path());
    Start();
    ClickUpdate();

    const auto shown = BoxTexts();
    ASSERT_EQ(shown.size(), 1u);
    const std::string expected =
        row.GamePath.empty() ? row.Message : row.Message + platform::ShownPath(GamePath(row.GamePath)) + row.MessageEnd;
#ifdef _WIN32
    EXPECT_TRUE(shown[0].starts_with("Update failed: " + expected)) << shown[0];
#else
    EXPECT_EQ(shown[0], "Update failed: " + expected + row.SystemWords);
#endif
    EXPECT_LE(WidestLine(shown[0]), kWidestLine);
    EXPECT_EQ(shown[0].find("//"), std::string::npos);
    ExpectFailedRunLeft(arranged);
    StopWindow();

    if (fs::is_symlink(GamePath("data")))
        fs::remove(GamePath("data"));
    fs::remove_all(GamePath("data"));
    WriteGameFile("data/maps/north.map", "old north");
    EXPECT_EQ(Installed(), before);
}

INSTANTIATE_TEST_SUITE_P(Archives, ArchiveFault, ::testing::Values(
    TArchiveFault{"InflatesPastItsDeclaredSize",
     [](ArchiveFault&, const std::string& archive) -> std::shared_ptr<void> {
         ArchiveFault::BuildArchive(archive, 1020000);
         DeclareSize(archive, "data/music/theme.ogg", 1000);
         return nullptr;
     },
     "entry \"data/music/theme.ogg\" holds more data than the 1000 bytes it declares"},
    TArchiveFault{"SameNameTwice",
     [](ArchiveFault&, const std::string& archive) -> std::shared_ptr<void> {
         TArchiveBuilder(archive).File("Version.txt", "1031").File("Version.txX", "1032").Write();
         ReplaceName(archive, "Version.txX", "Version.txt");
         return nullptr;
     },
     "the archive holds \"Version.txt\" twice"},
    TArchiveFault{"NamesDifferOnlyInCase",
     [](ArchiveFault&, const std::string& archive) -> std::shared_ptr<void> {
         TArchiveBuilder(archive).File("data\\maps\\north.map", "one").File("Data/maps/north.map", "two").Write();
         return nullptr;
     },
     "the archive holds \"data/maps/north.map\" and \"Data/maps/north.map\", which would be one file on Windows"},
    TArchiveFault{"ControlCharacter",
     [](ArchiveFault&, const std::string& archive) -> std::shared_ptr<void> {
         TArchiveBuilder(archive).File("Version.txt", "1031").File("data/aXXXXb", "x").Write();
         ReplaceName(archive, "data/aXXXXb", "data/a\x1b[2Jb");
         return nullptr;
     },
     "entry \"data/a?[2Jb\" has a control character in its name"},
    TArchiveFault{"NameOf300Bytes",
     [](ArchiveFault&, const std::string& archive) -> std::shared_ptr<void> {
         TArchiveBuilder(archive).File("Version.txt", "1031").File("data/" + std::string(300, 'n'), "x").Write();
         return nullptr;
     },
     "Cannot update \"", "data/" + std::string(300, 'n'), "\": ", "File name too long"},
    TArchiveFault{"FolderWhereTheArchiveHasAFile",
     [](ArchiveFault& test, const std::string& archive) -> std::shared_ptr<void> {
         ArchiveFault::BuildArchive(archive);
         fs::create_directories(test.GamePath("data/music/theme.ogg/keep"));
         return nullptr;
     },
     "Cannot update \"", "data/music/theme.ogg", "\": Is a directory"},
    TArchiveFault{"FileWhereTheArchiveHasAFolder",
     [](ArchiveFault& test, const std::string& archive) -> std::shared_ptr<void> {
         ArchiveFault::BuildArchive(archive);
         test.WriteGameFile("data/music", "not a folder");
         return nullptr;
     },
     "Cannot update \"", "data/music", "\": Not a directory"},
    TArchiveFault{"DataFolderLinkedToAnotherDisk",
     [](ArchiveFault& test, const std::string& archive) -> std::shared_ptr<void> {
         ArchiveFault::BuildArchive(archive);
         auto disk = std::make_shared<TSmallDisk>("size=4m");
         if (disk->Path().empty())
             return nullptr;
         fs::copy(test.GamePath("data"), disk->Path() + "/data", fs::copy_options::recursive);
         fs::remove_all(test.GamePath("data"));
         fs::create_directory_symlink(disk->Path() + "/data", test.GamePath("data"));
         return disk;
     },
     "the folder \"", "data/maps", "\" is on another disk than the game folder", "", true}),
    [](const auto& info) { return info.param.Name; });

} // namespace
