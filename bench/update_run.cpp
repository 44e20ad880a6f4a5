// Times a whole update as a player meets it: the built Update started with
// -update in a game folder, in its real window, against nginx on loopback,
// interleaved with the peers curl -o and unzip -o -q on the same archive.
// Another process's view of the heartbeat is taken throughout.
//
// Usage: bench_update_run [--runs N] [--data MB] [--rate MB/s] [--busy] [--same P] [--peer-update PATH]
//   --data   game data in the archive (default 1000 MB; half text-like, half random)
//   --rate   serve at that many MB/s, as a player's line would (default: no limit)
//   --busy   keep both cores busy with spinning threads during the runs
//   --same   P % of the data's bytes are installed already, byte for byte;
//            each run is then paired with one where every file differs, as
//            before installed files were compared (default 0: every file differs)
//   --peer-update  another build of Update (an older one, say), run the same
//            way in a game folder of its own in every round, as a further peer
// Needs a display (scripts/bench.sh starts Xvfb when there is none).
#include "bench/UpdateProcess.h"
#include "platform/interlock/Event.h"
#include "platform/install/ZipMaster.h"
#include "tests/support/Files.h"
#include "tests/support/NginxSite.h"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using bench::Child;
using bench::Clock;
using bench::MB;
using bench::Median;
using bench::Seconds;

namespace {

const std::string kArchive = "Kalmoor-Update.zip";

struct Options {
    int runs = 3;
    double dataMB = 1000;
    double rateMBs = 0;
    bool busy = false;
    double samePercent = 0;
    std::string peerUpdate;
};

// Game data as a publisher ships it: about 2,000 files, a few of 50 MB and
// more, every other one text-like (compresses about 3:1), the rest random.
struct DataFile {
    std::string name;
    size_t size;
    bool text;
};

std::vector<DataFile> GameData(double dataMB)
{
    const double total = dataMB * MB;
    std::vector<DataFile> files;
    // Four big ones carry a quarter of the data.
    for (int i = 0; i < 4; ++i)
        files.push_back({"data/big/pack" + std::to_string(i) + (i % 2 ? ".bin" : ".txt"),
                         static_cast<size_t>(total / 16), i % 2 == 0});
    std::mt19937 random(7);
    std::vector<double> weights;
    for (int i = 0; i < 2003; ++i)
        weights.push_back(std::exp(std::uniform_real_distribution<double>(0, 6)(random)));
    double weightSum = 0;
    for (double w : weights)
        weightSum += w;
    for (int i = 0; i < 2003; ++i) {
        const bool text = i % 2 == 0;
        files.push_back({"data/" + std::to_string(i % 40) + "/file" + std::to_string(i) + (text ? ".cfg" : ".dat"),
                         std::max<size_t>(1, static_cast<size_t>(total * 0.75 * weights[i] / weightSum)), text});
    }
    return files;
}

std::string Contents(const DataFile& file, std::mt19937_64& random)
{
    std::string bytes;
    bytes.reserve(file.size);
    if (file.text) {
        static const char* words[] = {"level", "texture", "sound", "mesh", "script", "quest", "dragon", "sword",
                                      "castle", "forest", "river", "spell", "potion", "gold", "shield", "night"};
        while (bytes.size() < file.size) {
            bytes += words[random() % 16];
            bytes += random() % 8 ? ' ' : '\n';
            if (random() % 4 == 0)
                bytes += std::to_string(random() % 1000);
        }
        bytes.resize(file.size);
    } else {
        bytes.resize(file.size);
        for (size_t i = 0; i < file.size; i += 8) {
            const uint64_t value = random();
            std::memcpy(bytes.data() + i, &value, std::min<size_t>(8, file.size - i));
        }
    }
    return bytes;
}

// Writes the archive once per data size; later benches reuse it.
struct Archive {
    fs::path path;
    size_t files = 0;
    double dataBytes = 0;
};

Archive MakeArchive(const fs::path& folder, double dataMB)
{
    const std::vector<DataFile> data = GameData(dataMB);
    Archive archive{folder / kArchive, data.size() + 1, 0};
    for (const DataFile& file : data)
        archive.dataBytes += static_cast<double>(file.size);
    if (fs::exists(folder / "complete"))
        return archive;
    fs::remove_all(folder);
    fs::create_directories(folder / "content");

    std::mt19937_64 random(11);
    for (const DataFile& file : data)
        WriteFile(folder / "content" / file.name, Contents(file, random));
    WriteFile(folder / "content" / "Version.txt", "1031");

    int error = 0;
    zip_t* zip = zip_open(archive.path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        throw std::runtime_error("cannot create " + archive.path.string());
    auto add = [&](const std::string& name, bool compress) {
        zip_source_t* source = zip_source_file(zip, (folder / "content" / name).c_str(), 0, -1);
        const zip_int64_t index = source ? zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0)
            throw std::runtime_error(std::string("cannot add ") + name + ": " + zip_strerror(zip));
        // Random data does not shrink; archivers store it.
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    };
    for (const DataFile& file : data)
        add(file.name, file.text);
    add("Version.txt", true);
    if (zip_close(zip) != 0)
        throw std::runtime_error(std::string("cannot write the archive: ") + zip_strerror(zip));
    fs::remove_all(folder / "content");
    WriteFile(folder / "complete", "");
    return archive;
}

// Another process's view of the heartbeat: waits 300 ms at a time, as the game's probe does.
class HeartbeatWatch {
public:
    HeartbeatWatch() : thread_([this] { Watch(); }) {}
    ~HeartbeatWatch()
    {
        stop_ = true;
        thread_.join();
    }

    // The longest stretch without a beat between the two moments, its ends included.
    double LongestGapMs(Clock::time_point from, Clock::time_point to) const
    {
        std::lock_guard lock(mutex_);
        double longest = 0;
        Clock::time_point previous = from;
        for (const Clock::time_point beat : beats_) {
            if (beat <= from || beat > to)
                continue;
            longest = std::max(longest, std::chrono::duration<double, std::milli>(beat - previous).count());
            previous = beat;
        }
        return std::max(longest, std::chrono::duration<double, std::milli>(to - previous).count());
    }

private:
    void Watch()
    {
        platform::TEvent event("DravelProject");
        while (!stop_)
            if (event.WaitFor(300) == platform::TWaitResult::wrSignaled) {
                std::lock_guard lock(mutex_);
                beats_.push_back(Clock::now());
            }
    }

    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> beats_;
    std::thread thread_;
};

// Keeps every core busy, as a player's other programs may.
class CoreLoad {
public:
    explicit CoreLoad(bool on)
    {
        for (unsigned i = 0; on && i < std::thread::hardware_concurrency(); ++i)
            threads_.emplace_back([this] {
                volatile uint64_t spin = 0;
                while (!stop_)
                    spin = spin + 1;
            });
    }
    ~CoreLoad()
    {
        stop_ = true;
        for (std::thread& thread : threads_)
            thread.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

struct UpdateRun {
    double download = 0, install = 0, whole = 0, cpu = 0, peakRssMB = 0, longestGapMs = 0;
    double writtenMB = 0; // by write calls, the archive's own bytes included
};

// Changes the first byte of the game's data files, in name order, until
// `share` of their bytes are in changed files: those differ from the
// archive's and are replaced, the others hold its bytes already.
void Alter(const fs::path& game, double share)
{
    std::vector<fs::path> files;
    double total = 0;
    if (!fs::exists(game / "data"))
        return;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(game / "data"))
        if (entry.is_regular_file() && entry.file_size() > 0) {
            files.push_back(entry.path());
            total += static_cast<double>(entry.file_size());
        }
    std::sort(files.begin(), files.end());
    double altered = 0;
    for (const fs::path& file : files) {
        if (altered >= share * total)
            break;
        std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
        const char first = static_cast<char>(bytes.get() ^ 0x5a);
        bytes.seekp(0);
        bytes.put(first);
        altered += static_cast<double>(fs::file_size(file));
    }
}

// Installing the archive already on disk, as the updater does once it is
// complete, without the download: the time to its last rename.
double InstallAlone(const fs::path& archive, const fs::path& game)
{
    platform::TZipMaster zip;
    zip.ExtrOptions = {platform::TExtrOption::ExtrDirNames, platform::TExtrOption::ExtrOverWrite,
                       platform::TExtrOption::ExtrUpdate};
    zip.ExtrBaseDir = game.string();
    zip.ZipFileName = archive.string();
    const auto start = Clock::now();
    zip.Extract();
    return Seconds(Clock::now() - start);
}

// One update as the player starts it; the moments come from the files it
// writes: the archive created (the run starts) and closed after writing (the
// last byte is in), and the journal in its hidden staging folder removed (the
// update is in place and the question comes up).
UpdateRun RunUpdate(const fs::path& game, const std::string& site, const HeartbeatWatch& heartbeat)
{
    const bench::UpdateMoments moments = bench::RunUpdate(game, site, site);
    if (moments.created == Clock::time_point{} || moments.closed == Clock::time_point{})
        throw std::runtime_error("the update wrote no archive in the game folder");

    UpdateRun run;
    run.download = Seconds(moments.closed - moments.created);
    run.install = Seconds(moments.committed - moments.closed);
    run.whole = Seconds(moments.committed - moments.created);
    run.cpu = moments.cpuSeconds;
    run.peakRssMB = moments.peakRssMB;
    run.longestGapMs = heartbeat.LongestGapMs(moments.created, moments.committed);
    run.writtenMB = moments.writtenMB;
    return run;
}

// A game folder with the updater (this build's, unless told) in it; the data
// of earlier runs stays, as an installed game's would.
void PrepareGame(const fs::path& game, const std::string& update = UPDATE_PATH)
{
    fs::create_directories(game);
    fs::copy_file(update, game / "Update", fs::copy_options::overwrite_existing);
    WriteFile(game / "Kalmoor.exe", "#!/bin/sh\nexit 0\n");
    fs::permissions(game / "Kalmoor.exe", fs::perms::owner_all);
    WriteFile(game / "Version.txt", "1030");
}

fs::path SetUpSite(const fs::path& work, const Archive& archive)
{
    const fs::path site = work / "site";
    fs::remove_all(site);
    WriteFile(site / "KalmoorVersion.txt", "1031");
    WriteFile(site / "Content" / "download.php", "ok");
    for (const char* folder : {"kalmoor", "download"}) {
        fs::create_directories(site / folder);
        fs::create_hard_link(archive.path, site / folder / kArchive);
    }
    return site;
}

// The peak RSS of one whole update of a small archive, for the growth with size.
double SmallArchivePeakRss(const fs::path& work, const HeartbeatWatch& heartbeat)
{
    const Archive small = MakeArchive(work / "archive-5", 5);
    const fs::path site = SetUpSite(work / "small", small);
    testsupport::NginxSite nginx(site.string());
    const fs::path game = work / "small" / "game";
    fs::remove_all(game);
    PrepareGame(game);
    return RunUpdate(game, nginx.BaseUrl(), heartbeat).peakRssMB;
}

void Row(const char* phase, double ours, const std::string& peerName, double peer)
{
    std::printf("| %-36s | %8.2f s | %-22s %7.2f s | %5.2f× |\n", phase, ours, peerName.c_str(), peer, ours / peer);
}

Options Parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--runs" && hasValue)
            options.runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--data" && hasValue)
            options.dataMB = std::max(1.0, std::atof(argv[++i]));
        else if (arg == "--rate" && hasValue)
            options.rateMBs = std::max(0.0, std::atof(argv[++i]));
        else if (arg == "--busy")
            options.busy = true;
        else if (arg == "--same" && hasValue)
            options.samePercent = std::clamp(std::atof(argv[++i]), 0.0, 100.0);
        else if (arg == "--peer-update" && hasValue)
            options.peerUpdate = fs::absolute(argv[++i]).string();
        else
            throw std::runtime_error("usage: bench_update_run [--runs N] [--data MB] [--rate MB/s] [--busy] [--same P] "
                                     "[--peer-update PATH]");
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = Parse(argc, argv);
        if (!std::getenv("DISPLAY"))
            throw std::runtime_error("no display: run it through scripts/bench.sh, which starts Xvfb");
        for (const char* tool : {"curl", "unzip"})
            if (std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) != 0)
                throw std::runtime_error(std::string(tool) + " is not installed");

        const fs::path work = fs::temp_directory_path() / "kalmoor-bench-update";
        fs::create_directories(work);
        std::printf("making the archives in %s (kept for later runs)...\n", work.c_str());
        std::fflush(stdout);
        const Archive archive = MakeArchive(work / ("archive-" + std::to_string(static_cast<int>(options.dataMB))),
                                            options.dataMB);
        const double packed = static_cast<double>(fs::file_size(archive.path));
        const fs::path site = SetUpSite(work, archive);
        testsupport::NginxSite nginx(site.string(), {}, bench::PlayerLine(options.rateMBs));
        const std::string url = nginx.BaseUrl() + "/kalmoor/" + kArchive;
        const fs::path game = work / "game";
        const fs::path peerGame = work / "peer-game";
        const fs::path peerArchive = work / "peer.zip";
        const fs::path peerUpdateGame = work / "peer-update-game";
        const bool peerUpdate = !options.peerUpdate.empty();
        fs::remove_all(game);
        fs::remove_all(peerGame);
        fs::remove_all(peerUpdateGame);
        PrepareGame(game);
        fs::create_directories(peerGame);
        if (peerUpdate)
            PrepareGame(peerUpdateGame, options.peerUpdate);

        HeartbeatWatch heartbeat;
        const CoreLoad load(options.busy);
        std::vector<double> download, install, whole, cpu, curlTime, unzipTime, peerCpu, gaps, alone, written;
        std::vector<double> changedWhole, changedWritten;
        std::vector<UpdateRun> peerRuns;
        double peakRss = 0;
        // A warm-up round first, so that both sides start with the archive in
        // the page cache and the game folder populated; then alternate, so
        // drift on the machine hits both alike.
        for (int round = -1; round < options.runs; ++round) {
            // The files of the last run are installed: only those changed here differ.
            Alter(game, 1 - options.samePercent / 100);
            ::sync();
            const UpdateRun ours = RunUpdate(game, nginx.BaseUrl(), heartbeat);
            PrepareGame(game);
            if (options.samePercent > 0 && round >= 0) {
                Alter(game, 1);
                ::sync();
                const UpdateRun changed = RunUpdate(game, nginx.BaseUrl(), heartbeat);
                PrepareGame(game);
                changedWhole.push_back(changed.whole);
                changedWritten.push_back(changed.writtenMB);
            }
            if (peerUpdate) {
                // The other updater meets the same installed files.
                Alter(peerUpdateGame, 1 - options.samePercent / 100);
                ::sync();
                const UpdateRun peer = RunUpdate(peerUpdateGame, nginx.BaseUrl(), heartbeat);
                PrepareGame(peerUpdateGame, options.peerUpdate);
                if (round >= 0)
                    peerRuns.push_back(peer);
            }
            ::sync();
            fs::remove(peerArchive);
            Child curl;
            const double curlSeconds = curl.Run({"curl", "-s", "-o", peerArchive.string(), url});
            ::sync();
            Child unzip;
            const double unzipSeconds = unzip.Run({"unzip", "-o", "-q", peerArchive.string(), "-d", peerGame.string()});
            ::sync();
            Alter(game, 1);
            ::sync();
            const double aloneSeconds = InstallAlone(peerArchive, game);
            if (round < 0)
                continue;
            alone.push_back(aloneSeconds);
            download.push_back(ours.download);
            install.push_back(ours.install);
            whole.push_back(ours.whole);
            cpu.push_back(ours.cpu);
            gaps.push_back(ours.longestGapMs);
            written.push_back(ours.writtenMB);
            peakRss = std::max(peakRss, ours.peakRssMB);
            curlTime.push_back(curlSeconds);
            unzipTime.push_back(unzipSeconds);
            peerCpu.push_back(curl.cpuSeconds + unzip.cpuSeconds);
        }
        const double smallRss = SmallArchivePeakRss(work, heartbeat);

        std::printf("\narchive: %zu files, %.0f MB of game data (half text-like, half random), %.0f MB packed; "
                    "nginx on 127.0.0.1, %s; %s; %d runs after a warm-up, interleaved, medians\n",
                    archive.files, archive.dataBytes / MB, packed / MB,
                    options.rateMBs > 0 ? (std::to_string(static_cast<int>(options.rateMBs)) + " MB/s").c_str()
                                        : "no rate limit",
                    options.busy ? "both cores kept busy" : "no other load", options.runs);
        std::printf("| %-36s | %10s | %-32s | %6s |\n", "phase", "Update", "peer", "ratio");
        std::printf("|%s|%s|%s|%s|\n", std::string(38, '-').c_str(), std::string(12, '-').c_str(),
                    std::string(34, '-').c_str(), std::string(8, '-').c_str());
        Row("download (request -> last byte)", Median(download), "curl -o", Median(curlTime));
        Row("install (last byte -> the question)", Median(install), "unzip -o -q", Median(unzipTime));
        Row("whole update (request -> question)", Median(whole), "curl + unzip",
            Median(curlTime) + Median(unzipTime));
        Row("whole update / bare download", Median(whole), "curl -o", Median(curlTime));
        Row("install alone (archive on disk)", Median(alone), "unzip -o -q", Median(unzipTime));
        Row("whole / max(download, install alone)", Median(whole), "max(curl -o, alone)",
            std::max(Median(curlTime), Median(alone)));
        Row("CPU time (user + system)", Median(cpu), "curl + unzip", Median(peerCpu));
        if (options.samePercent > 0)
            Row("whole update, installed files kept", Median(whole), "every file changed", Median(changedWhole));
        if (peerUpdate) {
            const auto peer = [&](double UpdateRun::*field) {
                std::vector<double> values;
                for (const UpdateRun& run : peerRuns)
                    values.push_back(run.*field);
                return Median(values);
            };
            Row("download, against the peer Update", Median(download), "peer Update", peer(&UpdateRun::download));
            Row("install, against the peer Update", Median(install), "peer Update", peer(&UpdateRun::install));
            Row("whole update, against the peer Update", Median(whole), "peer Update", peer(&UpdateRun::whole));
            Row("CPU time, against the peer Update", Median(cpu), "peer Update", peer(&UpdateRun::cpu));
            std::printf("peer Update: %s; written besides the archive: %.1f MB; "
                        "longest heartbeat gap, median of the runs: %.0f ms\n",
                        options.peerUpdate.c_str(), peer(&UpdateRun::writtenMB) - packed / MB,
                        peer(&UpdateRun::longestGapMs));
        }
        std::printf("written besides the archive: %.1f MB = %.1f %% of the data (%.0f %% of it installed already)",
                    Median(written) - packed / MB, 100 * (Median(written) - packed / MB) / (archive.dataBytes / MB),
                    options.samePercent);
        if (options.samePercent > 0)
            std::printf("; every file changed: %.1f MB = %.1f %%", Median(changedWritten) - packed / MB,
                        100 * (Median(changedWritten) - packed / MB) / (archive.dataBytes / MB));
        std::printf("\n");
        std::printf("download rate: %.0f MB/s (Update), %.0f MB/s (curl)\n", packed / MB / Median(download),
                    packed / MB / Median(curlTime));
        std::printf("peak RSS: %.1f MB with this archive, %.1f MB with a 5 MB one: growth %.1f MB\n", peakRss,
                    smallRss, peakRss - smallRss);
        std::printf("longest heartbeat gap seen by a process waiting 300 ms at a time: %.0f ms (per run:",
                    *std::max_element(gaps.begin(), gaps.end()));
        for (double gap : gaps)
            std::printf(" %.0f", gap);
        std::printf(")\n");
        fs::remove_all(game);
        fs::remove_all(peerGame);
        fs::remove_all(peerUpdateGame);
        fs::remove(peerArchive);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_update_run: %s\n", error.what());
        return 1;
    }
}
