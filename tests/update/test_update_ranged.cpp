#include "platform/install/FileSystem.h"
#include "platform/interlock/Event.h"
#include "platform/manifest/Manifest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Environment.h"
#include "tests/update/RangedFixture.h"
#include "tests/update/SmallGameDisk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

using namespace testsupport;

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kCopies = {"kalmoor", "download"};

size_t CountStatus(const std::vector<TServed>& served, int status)
{
    return std::count_if(served.begin(), served.end(), [&](const TServed& s) { return s.status == status; });
}

bool ServedWith(const std::vector<TServed>& served, const std::string& tail, int status)
{
    return std::any_of(served.begin(), served.end(), [&](const TServed& s) {
        return s.status == status && s.request.find(tail + " HTTP/") != std::string::npos;
    });
}

// Updates that move only what changed, against nginx's real ranges and ETags.
struct RangedCase {
    const char* name;
    TGameChange change;      // from the version before to the update's
    bool playerAltered;      // a file and a spot of the pak changed by the player, sizes kept
    bool twoVersionsBehind;  // the player's game is the version before the previous one
};

void PrintTo(const RangedCase& row, std::ostream* out) { *out << row.name; }

class RangedUpdate : public RangedFixture, public ::testing::WithParamInterface<RangedCase> {
protected:
    void SetUp() override
    {
        RangedFixture::SetUp();
        if (!NginxSite::Available())
            GTEST_SKIP() << "nginx is not installed";
    }
};

TEST_P(RangedUpdate, FetchesOnlyWhatChangedAndInstallsExactlyTheNewFolder)
{
    const RangedCase& row = GetParam();
    TGameFiles previous = Game1030();
    TGameFiles player = previous;
    int spots = row.change.scattered;
    if (row.twoVersionsBehind) {
        player["Version.txt"] = "1029";
        constexpr TGameChange kBetween{4, 0, 2};
        previous = Changed(player, "1030", kBetween);
        spots += kBetween.scattered;
    }
    const TGameFiles update = Changed(previous, "1031", row.change);
    uint64_t bound = 0;
    if (row.playerAltered) {
        std::string& text = player["data/text/intro.txt"];
        std::reverse(text.begin(), text.end());
        bound += text.size();
        std::string& pak = player[kPak];
        std::fill_n(pak.begin() + pak.size() / 3, kSpotBytes, '\x5a');
        spots += 1;
    }
    bound += FetchBound(update, spots);
    if (row.change.inserted)
        bound += row.change.inserted + kSpotBound;

    ArrangeGame(player);
    const TSnapshot expected = Expected(update);
    const std::string root = Publish(update, "update");
    archive = ReadFile(root + "/kalmoor/Kalmoor-Update.zip");
    ASSERT_LT(bound, archive.size() / 2) << "the change is too large for the test to tell ranges from the archive";
    ServeWithNginx(root);

    RunUpdate();

    EXPECT_EQ(BoxTexts(), OnlyTheQuestion());
    EXPECT_EQ(InstalledGame(), expected);
    WaitForLogs();
    const std::vector<TServed> fetched = OfArchive(Served());
    EXPECT_FALSE(fetched.empty());
    EXPECT_LT(BodyBytes(fetched), bound) << "of an archive of " << archive.size() << " bytes";
    EXPECT_EQ(OfArchive(ServedPlain()).size(), 0u) << "the whole archive was asked for";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RangedUpdate,
    ::testing::Values(RangedCase{"FilesReplaced", {}, false, false},
                      RangedCase{"ScatteredChangesInThePak", {8, 0, 1}, false, false},
                      RangedCase{"BytesInsertedNearThePaksStart", {0, 200 << 10, 1}, false, false},
                      RangedCase{"PlayersFileAlteredBeforehand", {}, true, false},
                      RangedCase{"TwoVersionsBehind", {3, 0, 1}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Where ranges cannot be had or cannot be trusted, the run takes the whole
// archive with its signature check, and shows no box but the question.
enum class SiteFault { None, NoManifest, ForeignSignature, OtherArchivesManifest, TamperedPieces };

struct FallbackCase {
    const char* name;
    bool testServer;        // the test server, which answers a ranged request with 200 and the whole archive
    std::string nginxLines; // else nginx, with these lines
    SiteFault fault;
};

void PrintTo(const FallbackCase& row, std::ostream* out) { *out << row.name; }

const char* const kArchiveLocation = "location ~ \"^/(kalmoor|download)/Kalmoor-Update\\.zip$\"";

class RangedFallback : public RangedFixture, public ::testing::WithParamInterface<FallbackCase> {
protected:
    void SetUp() override
    {
        RangedFixture::SetUp();
        if (!GetParam().testServer && !NginxSite::Available())
            GTEST_SKIP() << "nginx is not installed";
    }

    // Copies the named files of another site's copies over this one's (by
    // their bytes: MinGW's copy refuses to overwrite a file).
    static void CopyFrom(const std::string& from, const std::string& root, const std::vector<std::string>& names)
    {
        for (const std::string& copy : kCopies)
            for (const std::string& name : names)
                WriteFile(root + "/" + copy + "/" + name, ReadFile(from + "/" + copy + "/" + name));
    }

    // Beside the archive, a copy with one byte changed in the data of an
    // entry every ranged run fetches, with the same time, so that nginx gives
    // it the same validators; the lines make nginx answer ranges from it.
    std::string TamperPieces(const std::string& root)
    {
        const platform::TManifest manifest =
            platform::ParseManifest(ReadFile(root + "/kalmoor/" + platform::kManifestName));
        const auto entry = std::find_if(manifest.Entries.begin(), manifest.Entries.end(),
                                        [](const auto& e) { return e.Name == "Kalmoor.exe"; });
        EXPECT_NE(entry, manifest.Entries.end());
        std::string tampered = archive;
        tampered[entry->DataOffset() + entry->CompressedSize / 2] ^= 0x01;
        for (const std::string& copy : kCopies) {
            const std::string original = root + "/" + copy + "/Kalmoor-Update.zip";
            const std::string path = root + "/tampered/" + copy + "/Kalmoor-Update.zip";
            WriteFile(path, tampered);
            fs::last_write_time(path, fs::last_write_time(original));
        }
        return std::string(kArchiveLocation) + " { if ($http_range) { rewrite ^ /tampered$uri last; } }\n"
               "location ^~ /tampered/ { internal; }\n";
    }
};

TEST_P(RangedFallback, TakesTheWholeArchiveWithItsSignature)
{
    const FallbackCase& row = GetParam();
    const TGameFiles previous = Game1030();
    const TGameFiles update = Changed(previous, "1031", {8, 0, 1});
    ArrangeGame(previous);
    const TSnapshot expected = Expected(update);
    const std::string root = Publish(update, "update");
    archive = ReadFile(root + "/kalmoor/Kalmoor-Update.zip");
    const std::vector<std::string> manifestFiles = {platform::kManifestName, platform::kManifestSignatureName};
    std::string lines = row.nginxLines;
    switch (row.fault) {
    case SiteFault::None:
        break;
    case SiteFault::NoManifest:
        for (const std::string& copy : kCopies)
            for (const std::string& name : manifestFiles)
                fs::remove(root + "/" + copy + "/" + name);
        break;
    case SiteFault::ForeignSignature: {
        const std::string foreignKey = scratch.Path("foreign-key");
        fs::create_directories(foreignKey);
        const TMinisignKey foreign(foreignKey);
        CopyFrom(Publish(update, "foreign", foreignKey), root, {platform::kManifestSignatureName});
        break;
    }
    case SiteFault::OtherArchivesManifest:
        // The same version with other changes: signed with the right key, made for another archive.
        CopyFrom(Publish(Changed(previous, "1031", {3, 0, 7}), "other"), root, manifestFiles);
        break;
    case SiteFault::TamperedPieces:
        lines += TamperPieces(root);
        break;
    }
    if (row.testServer)
        ServeWithTestServer(root);
    else
        ServeWithNginx(root, lines);

    RunUpdate();

    EXPECT_EQ(BoxTexts(), OnlyTheQuestion());
    EXPECT_EQ(InstalledGame(), expected);
    if (row.testServer) {
        const std::vector<std::string> heads = site.Requests();
        EXPECT_TRUE(std::any_of(heads.begin(), heads.end(), [](const std::string& head) {
            return head.find("/Kalmoor-Update.zip HTTP/") != std::string::npos &&
                   head.find("\r\nRange:") == std::string::npos;
        })) << "no request for the whole archive";
        const std::vector<std::string> targets = site.Targets();
        EXPECT_TRUE(std::any_of(targets.begin(), targets.end(), [](const std::string& target) {
            return target.ends_with("/Kalmoor-Update.zip.minisig");
        })) << "the archive's signature was not fetched";
        return;
    }
    WaitForLogs();
    EXPECT_GE(CountStatus(OfArchive(ServedPlain()), 200), 1u) << "no request for the whole archive";
    EXPECT_TRUE(ServedWith(Served(), "/Kalmoor-Update.zip.minisig", 200)) << "the archive's signature was not fetched";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RangedFallback,
    ::testing::Values(
        FallbackCase{"NginxIgnoresRanges", false, "max_ranges 0;", SiteFault::None},
        FallbackCase{"RangesAnswered416", false,
                     std::string(kArchiveLocation) + " { if ($http_range) { return 416; } }", SiteFault::None},
        FallbackCase{"RangesAnswered200", true, "", SiteFault::None},
        FallbackCase{"NoManifest", false, "", SiteFault::NoManifest},
        FallbackCase{"ForeignManifestSignature", false, "", SiteFault::ForeignSignature},
        FallbackCase{"ManifestOfAnotherArchive", false, "", SiteFault::OtherArchivesManifest},
        FallbackCase{"TamperedPiece", false, "", SiteFault::TamperedPieces}),
    [](const auto& info) { return std::string(info.param.name); });

// nginx with "max_ranges 1" answers a request for several ranges with the
// whole archive: the run steps down to one range per request.
TEST_F(RangedFixture, OneRangePerRequestWhereTheServerTakesNoMore)
{
    if (!NginxSite::Available())
        GTEST_SKIP() << "nginx is not installed";
    const TGameFiles previous = Game1030();
    const TGameFiles update = Changed(previous, "1031", {8, 0, 1});
    ArrangeGame(previous);
    const TSnapshot expected = Expected(update);
    const std::string root = Publish(update, "update");
    ServeWithNginx(root, "max_ranges 1;");

    RunUpdate();

    EXPECT_EQ(BoxTexts(), OnlyTheQuestion());
    EXPECT_EQ(InstalledGame(), expected);
    WaitForLogs();
    EXPECT_GE(CountStatus(OfArchive(ServedRanged()), 206), 1u) << "no range was fetched";
    EXPECT_EQ(CountStatus(OfArchive(ServedMultiRange()), 206), 0u);
    EXPECT_EQ(OfArchive(ServedPlain()).size(), 0u) << "the whole archive was asked for";
}

// A ranged run killed while its pieces arrive, and the next run.
class RangedKill : public RangedFixture {
protected:
    void TearDown() override
    {
        RemoveVariable("KALMOOR_TEST_PUBLISHER_KEY");
        RangedFixture::TearDown();
    }
};

TEST_F(RangedKill, TheNextRunFinishesWithoutTheWholeArchive)
{
    if (!NginxSite::Available())
        GTEST_SKIP() << "nginx is not installed";
    const TGameFiles previous = Game1030();
    constexpr TGameChange kChange{16, 0, 1};
    const TGameFiles update = Changed(previous, "1031", kChange);
    ArrangeGame(previous);
    fs::copy_file(KEYED_UPDATE_PATH, platform::FsPath(GamePath(kUpdater)));
    fs::permissions(platform::FsPath(GamePath(kUpdater)), fs::perms(0755));
    before = Installed();
    const TSnapshot expected = Expected(update);
    const std::string root = Publish(update, "update");
    archive = ReadFile(root + "/kalmoor/Kalmoor-Update.zip");
    const uint64_t bound = FetchBound(update, kChange.scattered);
    ASSERT_LT(bound, archive.size() / 2);
    // At 64 KiB/s the pieces of 16 changed spots take seconds to arrive.
    ServeWithNginx(root, std::string(kArchiveLocation) + " { limit_rate 64k; }");
    SetVariable("KALMOOR_TEST_PUBLISHER_KEY", key->PublicKey());
    {
        TChildProcess run(GamePath(kUpdater), {"-update"});
        // The chunk lists are fetched right before the pieces.
        WaitUntil([&] {
            const std::vector<std::string> logged = nginx->AccessLog();
            return std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
                return line.find("/Kalmoor-Update.chunks-") != std::string::npos;
            });
        }, 20000);
        // Some of them, not all: they take several seconds at that rate.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        run.Kill();
        ASSERT_TRUE(run.WaitFor(std::chrono::seconds(30))) << "still running, in: " << run.Where();
        ASSERT_EQ(run.Wait(), TChildProcess::killedExitCode) << run.ErrorOutput();
    }
    RemoveVariable("KALMOOR_TEST_PUBLISHER_KEY");
    // Its last heartbeat would pass for a running game.
    platform::TEvent("DravelProject").WaitFor(0);
    // Ended, nginx has logged the answers the kill cut; the next run has it at full speed.
    nginx.reset();
    const size_t firstRun = OfArchive(Served()).size();
    ServeWithNginx(root);

    RunUpdate();

    EXPECT_EQ(BoxTexts(), OnlyTheQuestion());
    EXPECT_EQ(InstalledGame(), expected);
    WaitForLogs();
    const std::vector<TServed> all = OfArchive(Served());
    const std::vector<TServed> next(all.begin() + static_cast<long>(std::min(firstRun, all.size())), all.end());
    EXPECT_LT(BodyBytes(next), bound) << "of an archive of " << archive.size() << " bytes";
}

// A disk that runs full while the pak is rebuilt: the run fails with its box
// and leaves the game folder as it was.
class RangedFullDisk : public RangedFixture {
protected:
    // The game fits, and the pieces do, but not a second copy of the pak.
    static constexpr long kDiskBytes = 9 << 20;

    void SetUp() override
    {
        const std::string noDisk = MountSmallDisk(game.Path(), kDiskBytes);
        mounted_ = noDisk.empty();
        if (!mounted_)
            GTEST_SKIP() << noDisk;
        RangedFixture::SetUp();
        if (!NginxSite::Available())
            GTEST_SKIP() << "nginx is not installed";
    }
    void TearDown() override
    {
        RangedFixture::TearDown();
        if (mounted_)
            UnmountSmallDisk(game.Path());
    }

    bool mounted_ = false;
};

TEST_F(RangedFullDisk, FailsWithItsBoxAndLeavesTheFolderAsItWas)
{
    const TGameFiles previous = Game1030();
    const TGameFiles update = Changed(previous, "1031", {8, 0, 1});
    ArrangeGame(previous);
    ServeWithNginx(Publish(update, "update"));

    Start();
    ClickUpdate();

    const std::vector<std::string> shown = BoxTexts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].starts_with("Update failed") || shown[0].starts_with("Download failed")) << shown[0];
    ExpectFailedRunLeft(before);
}

} // namespace
