#include "app/window/PublisherKey.h"
#include "tests/publish/PublishRun.h"
#include "tests/signature/Minisign.h"
#include "tests/update/UpdateFixture.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testsupport;

namespace {

// Today's updater given an update made by kalmoor-publish, served as the
// tool laid it out, in a build without and with a publisher key.
class PublishedUpdate : public UpdateFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        UpdateFixture::SetUp();
        const std::string folder = scratch.Path("new");
        WriteFile(folder + "/Kalmoor.exe", ReadGameFile("Kalmoor.exe") + "# 1.0.3.1\n");
        WriteFile(folder + "/Version.txt", "1031");
        WriteFile(folder + "/data/maps/north.map", "new north");
        // Large enough to be deflated in chunks.
        std::string music;
        for (int i = 0; music.size() < (5u << 20); ++i)
            music += "theme bar " + std::to_string(i * 7919 % 10007) + "\n";
        WriteFile(folder + "/data/music/theme.ogg", music);
        expected = SnapshotOf(folder);
        expected["saves"] = before.at("saves");
        expected["saves/slot1.sav"] = before.at("saves/slot1.sav");

        const std::string keyFolder = scratch.Path("key");
        std::filesystem::create_directories(keyFolder);
        key = std::make_unique<TMinisignKey>(keyFolder);
        const std::string published = scratch.Path("site");
        const TPublishRun run = RunPublish(
            scratch, {"--version", "1031", "--key", keyFolder + "/test-only.key", folder, published});
        ASSERT_EQ(run.Status, 0);
        site.Serve("/KalmoorVersion.txt", Ok(ReadFile(published + "/update/KalmoorVersion.txt")));
        for (const std::string name : {"Kalmoor-Update.zip", "Kalmoor-Update.zip.minisig"}) {
            site.Serve("/download/" + std::string(name), Ok(ReadFile(published + "/mirror/download/" + name)));
            site.Serve("/kalmoor/" + std::string(name), Ok(ReadFile(published + "/update/kalmoor/" + name)));
        }
        if (GetParam())
            PublisherKey = key->PublicKey();
    }

    void TearDown() override
    {
        UpdateFixture::TearDown();
        PublisherKey.clear();
    }

    TSnapshot expected;
    std::unique_ptr<TMinisignKey> key;
};

TEST_P(PublishedUpdate, InstallsExactlyTheNewFolder)
{
    Start();
    boxes.Answer("No");
    form->PushButtonTimer();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Update finished! Run Kalmoor Now ?"});
    // The old copies are removed while the question shows; the window's end waits for that.
    StopWindow();
    TSnapshot installed = Installed();
    // The game keeps its own executable bit; the archive, made for Windows, holds no modes.
    ASSERT_EQ(installed.count("Kalmoor.exe"), 1u);
    installed["Kalmoor.exe"].Mode = expected["Kalmoor.exe"].Mode;
    EXPECT_EQ(installed, expected);
    // Signed builds ask for the manifest first, and without one served fetch the
    // archive and its signature; unsigned ones only the archive.
    EXPECT_EQ(site.Requests().size(), GetParam() ? 5u : 3u);
}

INSTANTIATE_TEST_SUITE_P(Builds, PublishedUpdate, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Signed" : "Unsigned"; });

} // namespace
