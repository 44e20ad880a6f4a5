#include "platform/framework/ShownPath.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/SmallDisk.h"
#include "tests/update/UpdateFixture.h"

#include <QPushButton>

#include <filesystem>
#include <functional>
#include <iostream>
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
TEST_F(UpdateFixture, ArchiveFaultsEndWithTheirReason)
{
    const std::string built = scratch.Path("built.zip");
    struct Case {
        const char* name;
        // Writes the archive to the path given and returns what holds a resource it made.
        std::function<std::shared_ptr<void>(const std::string& archive)> arrange;
        std::string message;
        // When set, the message shows this path of the game folder between the two parts of `message`.
        std::string gamePath = {};
        std::string messageEnd = {};
        // The row needs a second disk, which only a process allowed to mount can make.
        bool needsAnotherDisk = false;
    };
    const Case cases[] = {
        {"inflates past its declared size",
         [&](const std::string& archive) {
             BuildArchive(archive, 1020000);
             DeclareSize(archive, "data/music/theme.ogg", 1000);
             return nullptr;
         },
         "entry \"data/music/theme.ogg\" holds more data than the 1000 bytes it declares"},
        {"same name twice",
         [&](const std::string& archive) {
             TArchiveBuilder(archive).File("Version.txt", "1031").File("Version.txX", "1032").Write();
             ReplaceName(archive, "Version.txX", "Version.txt");
             return nullptr;
         },
         "the archive holds \"Version.txt\" twice"},
        {"names differ only in case",
         [&](const std::string& archive) {
             TArchiveBuilder(archive).File("data\\maps\\north.map", "one").File("Data/maps/north.map", "two").Write();
             return nullptr;
         },
         "the archive holds \"data/maps/north.map\" and \"Data/maps/north.map\", which would be one file on Windows"},
        {"control character",
         [&](const std::string& archive) {
             TArchiveBuilder(archive).File("Version.txt", "1031").File("data/aXXXXb", "x").Write();
             ReplaceName(archive, "data/aXXXXb", "data/a\x1b[2Jb");
             return nullptr;
         },
         "entry \"data/a?[2Jb\" has a control character in its name"},
        {"300-byte name",
         [&](const std::string& archive) {
             TArchiveBuilder(archive).File("Version.txt", "1031").File("data/" + std::string(300, 'n'), "x").Write();
             return nullptr;
         },
         "Cannot update \"", "data/" + std::string(300, 'n'), "\": File name too long"},
        {"folder where the archive has a file",
         [&](const std::string& archive) {
             BuildArchive(archive);
             fs::create_directories(GamePath("data/music/theme.ogg/keep"));
             return nullptr;
         },
         "Cannot update \"", "data/music/theme.ogg", "\": Is a directory"},
        {"file where the archive has a folder",
         [&](const std::string& archive) {
             BuildArchive(archive);
             WriteGameFile("data/music", "not a folder");
             return nullptr;
         },
         "Cannot update \"", "data/music", "\": Not a directory"},
        {"data folder linked to another disk",
         [&](const std::string& archive) -> std::shared_ptr<void> {
             BuildArchive(archive);
             auto disk = std::make_shared<TSmallDisk>("size=4m");
             if (disk->Path().empty())
                 return nullptr;
             fs::copy(GamePath("data"), disk->Path() + "/data", fs::copy_options::recursive);
             fs::remove_all(GamePath("data"));
             fs::create_directory_symlink(disk->Path() + "/data", GamePath("data"));
             return disk;
         },
         "the folder \"", "data/maps", "\" is on another disk than the game folder", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<void> held = c.arrange(built);
        if (c.needsAnotherDisk && !held) {
            std::cout << "[ SKIPPED  ] row \"" << c.name << "\": no second disk can be mounted here\n";
            continue;
        }
        ServeArchive(Ok(ReadFile(built)));
        const TSnapshot arranged = SnapshotOf(game.Path());
        const size_t seen = boxes.Boxes().size();
        Start();
        ClickUpdate();

        const auto shown = BoxTexts(seen);
        ASSERT_EQ(shown.size(), 1u);
        const std::string expected =
            c.gamePath.empty() ? c.message : c.message + platform::ShownPath(GamePath(c.gamePath)) + c.messageEnd;
        EXPECT_EQ(shown[0], "Update failed: " + expected);
        EXPECT_LE(WidestLine(shown[0]), kWidestLine);
        EXPECT_EQ(shown[0].find("//"), std::string::npos);
        EXPECT_EQ(SnapshotOf(game.Path()), arranged) << "the archive or a staged file was left";
        EXPECT_FALSE(form->B_Update->isEnabled());
        EXPECT_EQ(InterlockEvent, nullptr);
        EXPECT_FALSE(application->Terminated());
        StopWindow();

        if (fs::is_symlink(GamePath("data")))
            fs::remove(GamePath("data"));
        fs::remove_all(GamePath("data"));
        WriteGameFile("data/maps/north.map", "old north");
        EXPECT_EQ(Installed(), before);
    }
}

} // namespace
