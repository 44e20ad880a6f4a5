#include "tests/support/NginxSite.h"
#include "tests/update/UpdateFixture.h"
#include "tests/support/Environment.h"

#include <QLabel>

#include <filesystem>

using namespace testsupport;

namespace {

// The update site as a publisher would host it: static files behind nginx.
class UpdateSiteTest : public UpdateFixture {
protected:
    void SetUp() override
    {
        UpdateFixture::SetUp();
        // Skipping here returns before nginx is set and also keeps the test body from running, so
        // the bodies may use the pointer unchecked.
        if (!NginxSite::Available())
            GTEST_SKIP() << "nginx is not installed";
        const std::string root = scratch.Path("site");
        Put(root + "/KalmoorVersion.txt", "1031");
        Put(root + "/Content/download.php", "<html>Thank you</html>");
        Put(root + "/kalmoor/Kalmoor-Update.zip", archiveBytes);
        Put(root + "/download/Kalmoor-Update.zip", archiveBytes);
        nginx = std::make_unique<NginxSite>(root);
        SetVariable("KALMOOR_UPDATE_SITE", nginx->BaseUrl());
        SetVariable("KALMOOR_MIRROR_SITE", nginx->BaseUrl());
    }

    static void Put(const std::string& path, const std::string& bytes)
    {
        WriteFile(path, bytes);
    }

    std::unique_ptr<NginxSite> nginx;
};

TEST_F(UpdateSiteTest, AWholeUpdateReplacesAndAddsFilesAndStartsTheGame)
{
    Start();
    EXPECT_EQ(Caption(form->L_Update), "Update Version : 1.0.3.1");
    boxes.Answer("Yes");
    ClickUpdate();
    EXPECT_TRUE(application->Terminated());
    // The program's end waits for the old copies to go.
    StopWindow();

    TSnapshot expected = before;
    expected["Version.txt"].Bytes = "1031";
    expected["Kalmoor.exe"].Bytes += "# 1.0.3.1\n";
    expected["data/maps/north.map"].Bytes = "new north";
    expected["data/music"] = {'d', {}, 0755};
    expected["data/music/theme.ogg"] = {'f', std::string(1000, 'm'), 0644};
    TSnapshot installed = SnapshotOf(game.Path());
    installed["data/music"].Mode = 0755; // created under the test's umask
    installed["data/music/theme.ogg"].Mode = 0644;
    EXPECT_EQ(installed, expected);
    EXPECT_EQ(GameStart(5000), game.Path() + "\n0\n");
    ASSERT_TRUE(nginx->WaitForRequests(3, 5000));
    EXPECT_EQ(nginx->AccessLog()[1], "GET /Content/download.php?id=10 HTTP/1.1 200");
}

TEST_F(UpdateSiteTest, BothCopiesOfTheArchiveServeAboutEqually)
{
    constexpr int kRuns = 40;
    for (int run = 0; run < kRuns; ++run) {
        Start();
        boxes.Answer("No");
        ClickUpdate();
        ASSERT_TRUE(application->Terminated());
        StopWindow();
        // Without this the second run would find 1031 installed and no newer version to offer.
        WriteGameFile("Version.txt", "1030");
    }
    // Each run asks for version text, script and archive, 120 requests in all.
    ASSERT_TRUE(nginx->WaitForRequests(3 * kRuns, 5000));
    int mirror = 0, site = 0;
    for (const std::string& line : nginx->AccessLog()) {
        mirror += line == "GET /download/Kalmoor-Update.zip HTTP/1.1 200";
        site += line == "GET /kalmoor/Kalmoor-Update.zip HTTP/1.1 200";
    }
    EXPECT_EQ(mirror + site, kRuns);
    // Fair coins fall outside these bounds about once in 10,000 runs.
    EXPECT_GE(mirror, 8);
    // As the two counts add up to 40, a minimum of 8 for each also limits the other to 32.
    EXPECT_GE(site, 8);
}

} // namespace
