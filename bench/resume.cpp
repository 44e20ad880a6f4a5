// What a download cut short costs the next run: the built Update started
// with -update in a game folder, against a test site that serves the archive
// at a player's pace and answers ranges as a web server does. The first run
// breaks at 50 % (the site closes the connection) or is killed at 60 % (once
// the archive holds that much); the next run completes the update. Its peer is
// a run without a part: the whole archive.
//
// Usage: bench_resume [--mb N] [--rate MB/s]
//   --mb     archive size (default 512; stored random data, a few files)
//   --rate   the site's pace (default 50 MB/s)
#include "platform/interlock/Event.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"
#include "tests/support/TestServer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testsupport::Answer;
using testsupport::TChildProcess;
using testsupport::TestServer;

namespace {

constexpr double MB = 1e6;
const std::string kArchive = "Kalmoor-Update.zip";
const std::string kScript = "<html>thanks</html>";
const std::string kOffered = "1031";

std::string RandomBytes(size_t size, uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (size_t i = 0; i + 8 <= size; i += 8) {
        const uint64_t value = random();
        std::memcpy(bytes.data() + i, &value, 8);
    }
    return bytes;
}

std::string MakeArchive(const fs::path& path, double mb)
{
    TArchiveBuilder archive(path.string());
    archive.File("Version.txt", kOffered);
    const size_t files = 8;
    std::vector<std::string> data;
    for (size_t i = 0; i < files; ++i)
        data.push_back(RandomBytes(static_cast<size_t>(mb * MB / files), i + 1));
    for (size_t i = 0; i < files; ++i)
        archive.StoredFile("data/pack" + std::to_string(i) + ".bin", data[i], 0644);
    archive.Write();
    return ReadFile(path);
}

// The archive as a web server paces it for a player's line.
Answer Paced(const std::string& archive, double rateMBs, size_t cutAfter = std::string::npos)
{
    Answer answer = testsupport::Resumable(archive, "\"bench-1\"");
    answer.pieceSize = static_cast<size_t>(rateMBs * MB / 1000);
    answer.pauseMs = 1;
    answer.sendBodyBytes = cutAfter;
    return answer;
}

void PrepareGame(const fs::path& game)
{
    fs::remove_all(game);
    fs::create_directories(game);
    fs::copy_file(UPDATE_PATH, game / "Update");
    WriteFile(game / "Kalmoor.exe", "#!/bin/sh\nexit 0\n", 0755);
    WriteFile(game / "Version.txt", "1030");
}

// Ends a run; its last heartbeat, set before the kill and never taken, would
// pass for a running game and stop the next run at "Kalmoor is running!".
void KillRun(TChildProcess& update)
{
    update.Kill();
    update.Wait();
    platform::TEvent("DravelProject").WaitFor(0);
}

bool WaitUntil(const std::function<bool()>& condition, int seconds)
{
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

uintmax_t SizeOr0(const fs::path& path)
{
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    return error ? 0 : size;
}

// A run to the end of the update; the body bytes the site sent it, the
// version answer's and the script's aside.
size_t CompleteRun(const fs::path& game, TestServer& site, const std::string& archive, double rateMBs)
{
    site.Serve("/kalmoor/" + kArchive, Paced(archive, rateMBs));
    site.Serve("/download/" + kArchive, Paced(archive, rateMBs));
    const size_t before = site.BodyBytesSent();
    TChildProcess update((game / "Update").string(), {"-update"});
    // Done once the new version is in place and the hidden folders are gone.
    if (!WaitUntil([&] { return ReadFile(game / "Version.txt") == kOffered && !fs::exists(game / ".kalmoor-download"); },
                   600))
        throw std::runtime_error("the update did not finish");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    KillRun(update);
    return site.BodyBytesSent() - before - kOffered.size() - kScript.size();
}

void Row(const char* what, double share, size_t fetched, size_t size, double goal)
{
    std::printf("| %-28s | %5.1f %% | %8.1f MB of %8.1f MB = %5.1f %% | %5.1f %% | %s |\n", what, share * 100,
                fetched / MB, size / MB, 100.0 * fetched / size, goal * 100, fetched <= goal * size ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv)
{
    try {
        double mb = 512, rate = 50;
        for (int i = 1; i + 1 < argc; i += 2) {
            const std::string arg = argv[i];
            if (arg == "--mb")
                mb = std::max(1.0, std::atof(argv[i + 1]));
            else if (arg == "--rate")
                rate = std::max(1.0, std::atof(argv[i + 1]));
            else
                throw std::runtime_error("usage: bench_resume [--mb N] [--rate MB/s]");
        }
        // The window needs no screen to be measured.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        TScratchFolder work("kalmoor-bench-resume");
        std::printf("making a %.0f MB archive...\n", mb);
        std::fflush(stdout);
        const std::string archive = MakeArchive(work.Path("update.zip"), mb);
        TestServer site;
        site.Serve("/KalmoorVersion.txt", testsupport::Ok(kOffered));
        site.Serve("/Content/download.php?id=10", testsupport::Ok(kScript));
        setenv("KALMOOR_UPDATE_SITE", site.BaseUrl().c_str(), 1);
        setenv("KALMOOR_MIRROR_SITE", site.BaseUrl().c_str(), 1);
        const fs::path game = work.Path("game");

        // The peer: a whole update without a part.
        PrepareGame(game);
        const auto start = Clock::now();
        const size_t whole = CompleteRun(game, site, archive, rate);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

        // A break at 50 %: the site closes the connection; the run keeps the part and says so.
        PrepareGame(game);
        const size_t half = archive.size() / 2;
        site.Serve("/kalmoor/" + kArchive, Paced(archive, rate, half));
        site.Serve("/download/" + kArchive, Paced(archive, rate, half));
        {
            TChildProcess update((game / "Update").string(), {"-update"});
            if (!WaitUntil([&] { return fs::exists(game / ".kalmoor-download" / "part"); }, 600))
                throw std::runtime_error("no part was kept after the break");
            KillRun(update);
        }
        const size_t afterBreak = CompleteRun(game, site, archive, rate);

        // A kill at 60 %, as a power cut or the task manager ends it.
        PrepareGame(game);
        site.Serve("/kalmoor/" + kArchive, Paced(archive, rate));
        site.Serve("/download/" + kArchive, Paced(archive, rate));
        {
            TChildProcess update((game / "Update").string(), {"-update"});
            if (!WaitUntil([&] { return SizeOr0(game / kArchive) >= archive.size() * 6 / 10; }, 600))
                throw std::runtime_error("the download did not reach 60 %");
            KillRun(update);
        }
        const size_t afterKill = CompleteRun(game, site, archive, rate);

        std::printf("\narchive: %.1f MB stored; test site on 127.0.0.1 paced at %.0f MB/s (a whole update took %.1f s)\n",
                    archive.size() / MB, rate, seconds);
        std::printf("| %-28s | %7s | %-41s | %7s | %-6s |\n", "first run", "at", "fetched by the next run", "goal",
                    "goal");
        Row("none (peer: a whole update)", 0, whole, archive.size(), 1.0);
        Row("broken by the site", 0.5, afterBreak, archive.size(), 0.51);
        Row("killed", 0.6, afterKill, archive.size(), 0.41);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_resume: %s\n", error.what());
        return 1;
    }
}
