#include "platform/framework/FileStream.h"
#include "platform/framework/ShownPath.h"
#include "tests/support/HeldFile_win.h"
#include "tests/update/UpdateFixture.h"

#include <chrono>
#include <filesystem>
#include <thread>

using namespace testsupport;

namespace {

namespace fs = std::filesystem;

// Game files another program holds open while an update runs, as a virus
// scanner or a backup does.
class UpdateHeldFile : public UpdateFixture {
protected:
    void SetUp() override
    {
        UpdateFixture::SetUp();
        // With a validator, so that what arrived can be kept and gone on from.
        ServeArchive(Resumable(archiveBytes, "\"5f3a-1\""));
    }

    // The requests for the archive the site has seen.
    size_t ArchiveGets() const
    {
        size_t found = 0;
        for (const std::string& head : site.Requests())
            found += head.find("Kalmoor-Update.zip HTTP/1.1") != std::string::npos ? 1 : 0;
        return found;
    }

    // Everything in the game folder but the kept download.
    TSnapshot GameFiles() const
    {
        TSnapshot files = SnapshotOf(game.Path());
        std::erase_if(files, [](const auto& node) { return node.first.starts_with(".kalmoor-download"); });
        return files;
    }
};

TEST_F(UpdateHeldFile, AFileHeldForGoodFailsNamingItAndTheNextRunInstallsTheKeptArchive)
{
    {
        const THeldFile held(GamePath("data/maps/north.map"), kShareReading);
        ASSERT_TRUE(held.Held());
        Start();
        ClickUpdate();
        const std::vector<std::string> texts = BoxTexts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_TRUE(texts[0].starts_with("Update failed: Cannot update \"" +
                                         platform::ShownPath(GamePath("data/maps/north.map")) + "\": " +
                                         platform::kFileInUse))
            << texts[0];
        EXPECT_EQ(GameFiles(), before);
        EXPECT_EQ(ReadGameFile(".kalmoor-download/part"), archiveBytes);
        EXPECT_EQ(ArchiveGets(), 1u);
        StopWindow();
    }

    Start();
    boxes.Answer("No");
    ClickUpdate();
    StopWindow();

    EXPECT_EQ(BoxTexts(1), std::vector<std::string>{"Update finished! Run Kalmoor Now ?"});
    EXPECT_EQ(ReadGameFile("data/maps/north.map"), "new north");
    EXPECT_EQ(ReadGameFile("Version.txt"), "1031");
    EXPECT_FALSE(fs::exists(GamePath(".kalmoor-download")));
    EXPECT_EQ(ArchiveGets(), 1u) << "the kept archive was downloaded again";
}

// A scanner's read of a couple of seconds is waited for: the update goes through.
TEST_F(UpdateHeldFile, AFileHeldForTwoSecondsIsReplaced)
{
    THeldFile held(GamePath("data/maps/north.map"), kShareReading);
    ASSERT_TRUE(held.Held());
    std::jthread release([&] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        held.Release();
    });
    Start();
    boxes.Answer("No");
    ClickUpdate();

    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Update finished! Run Kalmoor Now ?"});
    EXPECT_EQ(ReadGameFile("data/maps/north.map"), "new north");
}

} // namespace
