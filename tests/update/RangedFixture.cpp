/*
 * Builds a game and a changed version of it, publishes the new one with a key made for the test,
 * and serves it so that a test can measure how much of the archive the update fetched. A test
 * arranges the old game, publishes, picks one of the two servers and runs the update, then
 * compares the folder with Expected, which builds on the snapshot ArrangeGame took. With nginx,
 * the requests are sorted into several logs by their Range header; WaitForLogs has to come before
 * those logs are read.
 */
#include "tests/update/RangedFixture.h"
#include "app/window/PublisherKey.h"
#include "platform/install/FileSystem.h"
#include "tests/publish/PublishRun.h"
#include "tests/support/Environment.h"
#include "tests/support/NginxProcess.h"
#include "tests/support/Socket.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

using namespace testsupport;

namespace fs = std::filesystem;

namespace {

constexpr size_t kPakBytes = 6 << 20;
// Far enough in that an insertion leaves the pak's first chunks as they were.
constexpr size_t kInsertAt = 64 << 10;

std::string RandomBytes(size_t count, unsigned seed)
{
    // A fixed seed gives the same bytes on each run, so the old pak can be made again for
    // comparison.
    std::mt19937_64 random(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random() >> 56);
    return bytes;
}

// The request nginx gets last: once it is logged, every earlier one is.
const std::string kLogsWritten = "/ranged-logs-written";

} // namespace

void RangedFixture::SetUp()
{
    UpdateFixture::SetUp();
    const std::string keyFolder = scratch.Path("key");
    fs::create_directories(keyFolder);
    key = std::make_unique<TMinisignKey>(keyFolder);
    PublisherKey = key->PublicKey();
}

void RangedFixture::TearDown()
{
    // The window is torn down before nginx stops, and the global key is cleared so that it does
    // not reach the next test.
    UpdateFixture::TearDown();
    nginx.reset();
    PublisherKey.clear();
}

TGameFiles RangedFixture::Game1030() const
{
    // Whole lines are added until the text reaches 24 KiB, so it may run over by part of a line.
    std::string intro;
    for (int line = 0; intro.size() < (24 << 10); ++line)
        intro += "Chapter " + std::to_string(line * 31 % 97) + ": the road to Kalmoor winds north.\n";
    return {{"Kalmoor.exe", ReadFile(GamePath("Kalmoor.exe"))},
            {"Version.txt", "1030"},
            {"data/maps/north.map", "old north"},
            {"data/config.ini", "[video]\nwidth=1280\nheight=720\n"},
            {"data/text/intro.txt", intro},
            {kPak, RandomBytes(kPakBytes, 1030)}};
}

TGameFiles RangedFixture::Changed(TGameFiles files, const std::string& version, const TGameChange& change)
{
    files["Version.txt"] = version;
    files["Kalmoor.exe"] += "# " + version + "\n";
    files["data/maps/north.map"] = "north of " + version;
    std::string& pak = files[kPak];
    for (int spot = 0; spot < change.scattered; ++spot) {
        // Each spot starts at the middle of its equal share of the pak: with 3 spots in 6291456
        // bytes, at 1048576, 3145728 and 5242880.
        const size_t at = (2 * spot + 1) * pak.size() / (2 * change.scattered);
        pak.replace(at, kSpotBytes, RandomBytes(kSpotBytes, change.seed * 1000 + spot));
    }
    // Inserted after the spots are rewritten, so spots behind the insertion move by its length.
    // Seed offset 999 differs from those of the spots as long as there are fewer than 1000.
    if (change.inserted)
        pak.insert(kInsertAt, RandomBytes(change.inserted, change.seed * 1000 + 999));
    return files;
}

uint64_t RangedFixture::FetchBound(const TGameFiles& update, int spots)
{
    // The records' headers and the multipart answers' boundaries.
    uint64_t bound = 16 << 10;
    for (const char* replaced : {"Kalmoor.exe", "Version.txt", "data/maps/north.map"})
        bound += update.at(replaced).size();
    // For 3 spots this is 16384 + 3 * 135168 = 421888 bytes, plus the full sizes of the three
    // replaced files. They count undeflated, which keeps the bound generous.
    return bound + spots * kSpotBound;
}

void RangedFixture::ArrangeGame(const TGameFiles& files)
{
    for (const auto& entry : fs::directory_iterator(platform::FsPath(game.Path())))
        if (entry.path().filename() != "saves")
            fs::remove_all(entry.path());
    for (const auto& [name, bytes] : files)
        WriteGameFile(name, bytes);
    // The game was deleted and written anew above, so it needs its executable bit again before the
    // snapshot records the modes.
    fs::permissions(platform::FsPath(GamePath("Kalmoor.exe")), fs::perms(0755));
    before = Installed();
}

TSnapshot RangedFixture::InstalledGame() const
{
    TSnapshot files = Installed();
    files.erase(".kalmoor-installed");
    return files;
}

TSnapshot RangedFixture::Expected(const TGameFiles& files) const
{
    // What the update does not name stays expected as it was, such as the player's saves.
    TSnapshot expected = before;
    for (const auto& [name, bytes] : files) {
        // An installed file keeps its mode: the archive, made for Windows, holds none.
        TNode& node = expected[name];
        node = {'f', bytes, node.Kind == 'f' ? node.Mode : 0644u};
        // Walks up from the file, so data/maps/north.map adds data/maps and then data. emplace
        // leaves a folder already in the snapshot with its own mode.
        for (fs::path folder = fs::path(name).parent_path(); !folder.empty(); folder = folder.parent_path())
            expected.emplace(folder.generic_string(), TNode{'d', "", 0755});
    }
    return expected;
}

std::string RangedFixture::Publish(const TGameFiles& files, const std::string& name, const std::string& keyFolder)
{
    const std::string folder = scratch.Path(name + "-game");
    for (const auto& [file, bytes] : files)
        WriteFile(folder + "/" + file, bytes);
    const std::string site = scratch.Path(name + "-published");
    TPublishRun run = RunPublish(scratch, {"--version", files.at("Version.txt"), "--key",
                                           (keyFolder.empty() ? scratch.Path("key") : keyFolder) + "/test-only.key", folder, site});
    // An ASSERT cannot be used in a function that returns a value, so a failed publication is
    // reported here and the copying below still runs.
    EXPECT_EQ(run.Status, 0) << "kalmoor-publish failed";
    // Both published folders are laid over each other in one root; where they hold the same path,
    // the mirror's file is written last and stays.
    const std::string root = scratch.Path(name + "-site");
    // File by file: MinGW's copy of a folder refuses one that is there already.
    for (const std::string copy : {"/update", "/mirror"})
        for (const auto& entry : fs::recursive_directory_iterator(site + copy))
            if (entry.is_regular_file())
                WriteFile(root + "/" + fs::relative(entry.path(), site + copy).generic_string(),
                          ReadFile(entry.path().string()));
    return root;
}

void RangedFixture::ServeWithNginx(const std::string& root, const std::string& lines)
{
    const auto log = [&](const std::string& name) {
        return "\"" + TNginxProcess::PathForNginx(logs_.Path(name)) + "\"";
    };
    // The access log the site keeps, and four of ours in the predefined
    // "combined" format, which gives each answer's body bytes.
    const std::string logging =
        "access_log access.log requests;\n"
        "set $ranged 0;\nset $multi 0;\nset $plain 1;\n"
        "if ($http_range) { set $ranged 1; set $plain 0; }\n"
        "if ($http_range ~ \",\") { set $multi 1; }\n"
        "access_log " + log("all.log") + " combined;\n"
        "access_log " + log("ranged.log") + " combined if=$ranged;\n"
        "access_log " + log("multi.log") + " combined if=$multi;\n"
        "access_log " + log("plain.log") + " combined if=$plain;\n";
    // A request without Range goes to all.log and plain.log, one for bytes=0-99 to all.log and
    // ranged.log, and one for bytes=0-99,200-299 to multi.log as well, since only the comma tells
    // several ranges apart.
    nginx = std::make_unique<NginxSite>(root, NginxTls{}, logging + lines);
    SetVariable("KALMOOR_UPDATE_SITE", nginx->BaseUrl());
    SetVariable("KALMOOR_MIRROR_SITE", nginx->BaseUrl());
}

void RangedFixture::ServeWithTestServer(const std::string& root)
{
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).generic_string();
        // The script's source must not be served as a page; the answer SetUpSite gave for it stays
        // in place.
        if (entry.is_regular_file() && name != "Content/download.php")
            site.Serve("/" + name, Ok(ReadFile(entry.path().string())));
    }
}

void RangedFixture::RunUpdate()
{
    Start();
    // Queued before the click, because the click returns only after the question has been
    // answered.
    boxes.Answer("No");
    ClickUpdate();
    // The old copies are removed while the question shows; the window's end waits for that.
    StopWindow();
}

// Sends one more request and polls the access log for its line for up to 10 seconds. The path must
// not exist under the served root, as the line looked for ends in 404. That request lands in
// all.log and plain.log too, so counts over those lists include it; OfArchive drops it.
void RangedFixture::WaitForLogs() const
{
    const Socket last = ConnectLoopback(nginx->Port());
    const std::string request = "GET " + kLogsWritten + " HTTP/1.0\r\n\r\n";
    SendSome(last, request.data(), request.size());
    const std::string line = "GET " + kLogsWritten + " HTTP/1.0 404";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::vector<std::string> logged = nginx->AccessLog();
        if (std::find(logged.begin(), logged.end(), line) != logged.end())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "nginx did not log the last request";
}

std::vector<TServed> RangedFixture::ServedIn(const std::string& log) const
{
    // 127.0.0.1 - - [time] "GET /x HTTP/1.1" 206 1234 "-" "agent"
    std::vector<TServed> served;
    std::istringstream lines(ReadFile(logs_.Path(log)));
    for (std::string line; std::getline(lines, line);) {
        const size_t open = line.find('"');
        // If no quote was found, open + 1 wraps to 0 and this search fails as well, so the check
        // below catches both.
        const size_t close = line.find('"', open + 1);
        if (open == std::string::npos || close == std::string::npos)
            continue;
        TServed request{line.substr(open + 1, close - open - 1)};
        unsigned long long bytes = 0;
        // The sample line gives status 206 and 1234 bytes; a line without both numbers is left
        // out.
        if (std::sscanf(line.c_str() + close + 1, " %d %llu", &request.status, &bytes) == 2) {
            request.bodyBytes = bytes;
            served.push_back(request);
        }
    }
    return served;
}

std::vector<TServed> RangedFixture::OfArchive(const std::vector<TServed>& served)
{
    // Matches the copies under both /kalmoor/ and /download/. The space and HTTP/ after the name
    // keep out longer names that merely begin with it.
    std::vector<TServed> archive;
    for (const TServed& request : served)
        if (request.request.find("/Kalmoor-Update.zip HTTP/") != std::string::npos)
            archive.push_back(request);
    return archive;
}

uint64_t RangedFixture::BodyBytes(const std::vector<TServed>& served)
{
    uint64_t bytes = 0;
    for (const TServed& request : served)
        bytes += request.bodyBytes;
    return bytes;
}
