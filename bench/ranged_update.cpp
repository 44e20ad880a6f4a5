// What an update moves when only what changed travels: for each update of
// the seeded game of bench/game_generator.cpp, the built Update started with
// -update in a copy of the old game, in its real window, against nginx on
// loopback serving the site kalmoor-publish made for it ("ranged"), and the
// same site without its manifest files, where the updater takes the whole
// archive ("whole"); interleaved, medians. After every run the game folder
// must hold exactly the new game.
//
// Usage: bench_ranged_update --key KEY --public-key PUB [--runs N] [--scale S] [--rate MB/s]
//                            [--max-ranges N] [--stamped]
//   --key, --public-key  the publisher's minisign key pair, without a password;
//                this build's Update, which runs, must have PUB built in
//   --runs       rounds (default 3)
//   --scale      of the game (default 1: about 970 MB)
//   --rate       serve at that many MB/s, as a player's line would (default: no limit)
//   --max-ranges nginx's max_ranges (default: none; 1 gives one range per request)
//   --stamped    the old game as a player has it after an earlier update by
//                pieces: with the stamps of its files (and of the paks' chunks),
//                so that only files changed since are read; without it, as
//                after an update by the whole archive: every file is read
// Needs a display (scripts/bench-ranged.sh starts Xvfb when there is none).
#include "bench/UpdateProcess.h"
#include "platform/manifest/Sha256.h"
#include "tests/support/Files.h"
#include "tests/support/NginxSite.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using bench::Clock;
using bench::MB;
using bench::Median;
using bench::Seconds;

namespace {

const std::string kArchive = "Kalmoor-Update.zip";
const char* const kSeed = "26";
const char* const kVersion = "1031";
const std::array<std::string, 3> kUpdates = {"i", "ii", "iii"};
const std::array<std::string, 2> kModes = {"ranged", "whole"};

struct Options {
    std::string key, publicKey;
    int runs = 3;
    std::string scale = "1";
    double rateMBs = 0;
    int maxRanges = -1;
    bool stamped = false;
};

// What the publisher's --from report says a player of the old game fetches.
struct Planned {
    uint64_t bytes = 0, requests = 0, singleRangeRequests = 0;
};

struct Update {
    std::string name;
    fs::path folder;
    uint64_t ideal = 0;
    Planned planned;
    uint64_t archiveBytes = 0;
};

struct Run {
    double bytes = 0, requests = 0, seconds = 0, cpu = 0, peakRssMB = 0;
    std::map<int, int> statuses; // answers by status
};

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Runs a tool to its end and returns what it printed; throws on a failure.
std::string OutputOf(const std::vector<std::string>& args, const fs::path& scratch)
{
    const fs::path output = scratch / "output.txt";
    bench::Child child;
    try {
        child.Run(args, output.string());
    } catch (const std::runtime_error&) {
        throw std::runtime_error(args[0] + " failed; it printed:\n" + ReadFile(output.string()));
    }
    return ReadFile(output.string());
}

// The seeded game and its three updates, made once per scale and kept.
std::vector<Update> MakeGames(const fs::path& games, const std::string& scale)
{
    std::vector<Update> updates;
    const bool complete = fs::exists(games / "complete");
    if (!complete) {
        fs::remove_all(games);
        fs::create_directories(games);
        OutputOf({GENERATOR_PATH, kSeed, (games / "old").string(), scale}, games);
    }
    for (const std::string& name : kUpdates) {
        const fs::path folder = games / name;
        const fs::path changes = games / (name + ".changes");
        if (!complete) {
            WriteFile(changes.string(), OutputOf({GENERATOR_PATH, kSeed, folder.string(), scale, name}, games));
            WriteFile((folder / "Version.txt").string(), kVersion);
        }
        Update update{name, folder, 0, {}, 0};
        update.ideal = std::stoull(OutputOf({IDEAL_SCRIPT, folder.string(), changes.string()}, games));
        updates.push_back(update);
    }
    WriteFile((games / "complete").string(), "");
    return updates;
}

Planned ParsePlanned(const std::string& report)
{
    const size_t line = report.find("A player of ");
    const size_t fetches = report.find(" fetches ", line);
    Planned planned;
    unsigned long long bytes = 0, requests = 0, single = 0;
    if (line == std::string::npos || fetches == std::string::npos ||
        std::sscanf(report.c_str() + fetches, " fetches %llu bytes (%*[^)]) in %llu requests (%llu", &bytes,
                    &requests, &single) != 3)
        throw std::runtime_error("kalmoor-publish printed no plan for the old game:\n" + report);
    return {bytes, requests, single};
}

// The manifest, its signature and the chunk lists are the archive's
// neighbours named "Kalmoor-Update." but for the archive and its signature.
bool ManifestFile(const std::string& name)
{
    return name.starts_with("Kalmoor-Update.") && name != kArchive && name != kArchive + ".minisig";
}

// Publishes the update with the old game as --from into SITES/NAME/ranged,
// and the same site without the manifest files into SITES/NAME/whole.
void Publish(Update& update, const fs::path& old, const fs::path& sites, const Options& options)
{
    const fs::path ranged = sites / update.name / "ranged";
    const fs::path whole = sites / update.name / "whole";
    fs::remove_all(sites / update.name);
    fs::create_directories(sites / update.name);
    const std::string report = OutputOf({PUBLISH_PATH, "--version", kVersion, "--key", options.key, "--from",
                                         old.string(), update.folder.string(), ranged.string()},
                                        sites);
    update.planned = ParsePlanned(report);
    if (!fs::exists(ranged / "mirror" / "download" / "Kalmoor-Update.manifest"))
        throw std::runtime_error("kalmoor-publish wrote no manifest in " + ranged.string());
    update.archiveBytes = fs::file_size(ranged / "mirror" / "download" / kArchive);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(ranged)) {
        const fs::path target = whole / entry.path().lexically_relative(ranged);
        if (entry.is_directory())
            fs::create_directories(target);
        else if (!ManifestFile(entry.path().filename().string()))
            fs::create_hard_link(entry.path(), target);
    }
}

// Each regular file below the folder with its SHA-256 in hex, anything else
// (a link, a pipe) as what it is; the updater's own files at the top (the
// program, its archive, its hidden folders and files) go to `own` instead.
std::map<std::string, std::string> SumsOf(const fs::path& folder, std::set<std::string>* own = nullptr)
{
    std::map<std::string, std::string> sums;
    std::string block(1 << 20, '\0');
    for (auto item = fs::recursive_directory_iterator(folder); item != fs::recursive_directory_iterator(); ++item) {
        const std::string name = item->path().lexically_relative(folder).generic_string();
        if (own && item.depth() == 0 &&
            (name == "Update" || name == kArchive || name.starts_with(".kalmoor-"))) {
            own->insert(name);
            item.disable_recursion_pending();
            continue;
        }
        const fs::file_status status = item->symlink_status();
        if (fs::is_directory(status))
            continue;
        if (!fs::is_regular_file(status)) {
            sums[name] = "not a regular file";
            continue;
        }
        std::ifstream in(item->path(), std::ios::binary);
        platform::TSha256Hash hash;
        while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
            hash.Update(block.data(), static_cast<size_t>(in.gcount()));
        sums[name] = platform::HexOf(hash.Finish());
    }
    return sums;
}

// Throws, naming what differs, unless the game folder holds the new game.
void CheckInstalled(const fs::path& game, const std::map<std::string, std::string>& expected,
                    std::set<std::string>& own, const std::string& run)
{
    const std::map<std::string, std::string> found = SumsOf(game, &own);
    std::vector<std::string> faults;
    for (const auto& [name, sum] : expected) {
        const auto there = found.find(name);
        if (there == found.end())
            faults.push_back("missing: " + name);
        else if (there->second != sum)
            faults.push_back("other bytes: " + name);
    }
    for (const auto& [name, sum] : found)
        if (!expected.contains(name))
            faults.push_back("not in the new game: " + name);
    if (faults.empty())
        return;
    std::string message = "the " + run + " run left a game folder other than the new game (" +
                          std::to_string(faults.size()) + " differences):";
    for (size_t i = 0; i < faults.size() && i < 20; ++i)
        message += "\n  " + faults[i];
    throw std::runtime_error(message);
}

// The requests of nginx's "combined" log: their number, body bytes and statuses.
void CountRequests(const fs::path& log, Run& run)
{
    std::istringstream lines(ReadFile(log.string()));
    for (std::string line; std::getline(lines, line);) {
        // The request line is quoted; nginx escapes any quote within it.
        const size_t open = line.find('"');
        const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
        int status = 0;
        unsigned long long bytes = 0;
        if (close == std::string::npos || std::sscanf(line.c_str() + close + 1, " %d %llu", &status, &bytes) != 2)
            throw std::runtime_error("cannot read nginx's log line: " + line);
        run.requests += 1;
        run.bytes += static_cast<double>(bytes);
        ++run.statuses[status];
    }
}

// The old game as a player has it after an update by pieces to it: a copy
// of it at an earlier version, updated by this build's Update from a site
// that offers the old game itself, which leaves the stamps of its files.
fs::path StampedGame(const fs::path& games, const fs::path& work, const Options& options)
{
    const fs::path stamped = games / "old-stamped";
    const fs::path site = work / "sites" / "stamped";
    fs::remove_all(stamped);
    fs::remove_all(site);
    fs::create_directories(site);
    const std::string version = ReadFile((games / "old" / "Version.txt").string());
    OutputOf({PUBLISH_PATH, "--version", version, "--key", options.key, (games / "old").string(), site.string()},
             work);
    OutputOf({"cp", "-a", (games / "old").string(), stamped.string()}, work);
    WriteFile((stamped / "Version.txt").string(), std::to_string(std::stoi(version) - 1));
    fs::copy_file(UPDATE_PATH, stamped / "Update");
    fs::permissions(stamped / "Update", fs::perms::owner_all);
    {
        testsupport::NginxSite nginx(site.string());
        bench::RunUpdate(stamped, nginx.BaseUrl() + "/update", nginx.BaseUrl() + "/mirror");
    }
    fs::remove(stamped / "Update");
    if (!fs::exists(stamped / ".kalmoor-installed"))
        throw std::runtime_error("the update to the old game left no stamps in " + stamped.string());
    std::set<std::string> own;
    CheckInstalled(stamped, SumsOf(games / "old"), own, "stamping");
    return stamped;
}

Run RunOnce(const Update& update, const std::string& mode, const fs::path& old, const fs::path& sites,
            const fs::path& work, const Options& options)
{
    const fs::path game = work / "game";
    fs::remove_all(game);
    // With the files' times, which the stamps of a stamped game note.
    OutputOf({"cp", "-a", old.string(), game.string()}, work);
    fs::remove(game / "Update");
    fs::copy_file(UPDATE_PATH, game / "Update");
    fs::permissions(game / "Update", fs::perms::owner_all);
    ::sync();

    const fs::path log = work / "access.log";
    fs::remove(log);
    std::string lines = bench::PlayerLine(options.rateMBs) + " access_log " + Quoted(log.string()) + " combined;";
    if (options.maxRanges >= 0)
        lines += " max_ranges " + std::to_string(options.maxRanges) + ";";
    Run run;
    bench::UpdateMoments moments;
    {
        testsupport::NginxSite nginx(sites.string(), {}, lines);
        const std::string site = nginx.BaseUrl() + "/" + update.name + "/" + mode;
        moments = bench::RunUpdate(game, site + "/update", site + "/mirror");
    }
    // nginx has ended: every line of the run is in its log.
    CountRequests(log, run);
    run.seconds = Seconds(moments.committed - moments.started);
    run.cpu = moments.cpuSeconds;
    run.peakRssMB = moments.peakRssMB;
    return run;
}

void Row(const char* what, const std::string& ranged, const std::string& whole, double ratio)
{
    std::printf("| %-32s | %14s | %14s | %7.3f× |\n", what, ranged.c_str(), whole.c_str(), ratio);
}

std::string Format(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Statuses(const Run& run)
{
    std::string text;
    for (const auto& [status, count] : run.statuses)
        text += (text.empty() ? "" : ", ") + std::to_string(count) + "× " + std::to_string(status);
    return text;
}

// The key line a minisign public key file ends with.
std::string PublicKeyLine(const std::string& file)
{
    std::istringstream lines(ReadFile(file));
    std::string line, last;
    while (std::getline(lines, line))
        if (!Trimmed(line).empty())
            last = Trimmed(line);
    if (last.size() != 56 || !last.starts_with("RW"))
        throw std::runtime_error(file + " is no minisign public key");
    return last;
}

Options Parse(int argc, char** argv)
{
    Options options;
    bool known = true;
    for (int i = 1; known && i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--key" && hasValue)
            options.key = fs::absolute(argv[++i]).string();
        else if (arg == "--public-key" && hasValue)
            options.publicKey = fs::absolute(argv[++i]).string();
        else if (arg == "--runs" && hasValue)
            options.runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--scale" && hasValue && std::atof(argv[i + 1]) > 0)
            options.scale = argv[++i];
        else if (arg == "--rate" && hasValue)
            options.rateMBs = std::max(0.0, std::atof(argv[++i]));
        else if (arg == "--max-ranges" && hasValue)
            options.maxRanges = std::max(0, std::atoi(argv[++i]));
        else if (arg == "--stamped")
            options.stamped = true;
        else
            known = false;
    }
    if (!known || options.key.empty() || options.publicKey.empty())
        throw std::runtime_error("usage: bench_ranged_update --key KEY --public-key PUB [--runs N] [--scale S] "
                                 "[--rate MB/s] [--max-ranges N] [--stamped]");
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = Parse(argc, argv);
        if (!std::getenv("DISPLAY"))
            throw std::runtime_error("no display: run it through scripts/bench-ranged.sh, which starts Xvfb");
        // Without the key built in, both runs would take the whole archive.
        if (PublicKeyLine(options.publicKey) != BUILT_IN_KEY)
            throw std::runtime_error("this build's Update has not the key of " + options.publicKey +
                                     " built in (-DKALMOOR_UPDATE_PUBLIC_KEY=" + PublicKeyLine(options.publicKey) +
                                     ")");

        const fs::path work = fs::temp_directory_path() / "kalmoor-bench-ranged";
        const fs::path games = work / ("games-" + options.scale);
        const fs::path sites = work / "sites";
        std::printf("making the game at scale %s in %s (kept for later runs) and publishing its updates...\n",
                    options.scale.c_str(), games.c_str());
        std::fflush(stdout);
        std::vector<Update> updates = MakeGames(games, options.scale);
        const fs::path old = options.stamped ? StampedGame(games, work, options) : games / "old";
        for (Update& update : updates)
            Publish(update, old, sites, options);
        std::map<std::string, std::map<std::string, std::string>> expected;
        for (const Update& update : updates)
            expected[update.name] = SumsOf(update.folder);

        std::map<std::string, std::map<std::string, std::vector<Run>>> runs;
        std::set<std::string> own;
        for (int round = 0; round < options.runs; ++round)
            for (const Update& update : updates)
                for (const std::string& mode : kModes) {
                    const Run run = RunOnce(update, mode, old, sites, work, options);
                    const std::string name = "(" + update.name + ") " + mode;
                    CheckInstalled(work / "game", expected[update.name], own, name);
                    std::printf("round %d, %-12s %12.0f bytes in %3.0f requests, %6.2f s: installed exactly\n",
                                round + 1, name.c_str(), run.bytes, run.requests, run.seconds);
                    std::fflush(stdout);
                    runs[update.name][mode].push_back(run);
                }

        uint64_t gameBytes = 0, gameFiles = 0;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(old))
            if (entry.is_regular_file()) {
                gameBytes += entry.file_size();
                ++gameFiles;
            }
        std::printf("\ngame at scale %s: %llu files, %.1f MB; nginx on 127.0.0.1, %s, %s; rounds: %d, "
                    "interleaved, medians\n",
                    options.scale.c_str(), static_cast<unsigned long long>(gameFiles), gameBytes / MB,
                    options.rateMBs > 0 ? Format("%.0f MB/s", options.rateMBs).c_str() : "no rate limit",
                    options.maxRanges >= 0 ? ("max_ranges " + std::to_string(options.maxRanges)).c_str()
                                           : "ranges as nginx takes them",
                    options.runs);
        for (const Update& update : updates) {
            const auto median = [&](const std::string& mode, double Run::*field) {
                std::vector<double> values;
                for (const Run& run : runs[update.name][mode])
                    values.push_back(run.*field);
                return Median(values);
            };
            const auto row = [&](const char* what, const char* format, double Run::*field) {
                const double ranged = median("ranged", field), whole = median("whole", field);
                Row(what, Format(format, ranged), Format(format, whole), ranged / whole);
            };
            std::printf("\nupdate (%s): ideal %llu bytes; archive %llu bytes; the publisher plans %llu bytes in "
                        "%llu requests (%llu with one range per request)\n",
                        update.name.c_str(), static_cast<unsigned long long>(update.ideal),
                        static_cast<unsigned long long>(update.archiveBytes),
                        static_cast<unsigned long long>(update.planned.bytes),
                        static_cast<unsigned long long>(update.planned.requests),
                        static_cast<unsigned long long>(update.planned.singleRangeRequests));
            std::printf("| %-32s | %14s | %14s | %8s |\n", "", "ranged", "whole", "r/w");
            std::printf("|%s|%s|%s|%s|\n", std::string(34, '-').c_str(), std::string(16, '-').c_str(),
                        std::string(16, '-').c_str(), std::string(10, '-').c_str());
            row("bytes fetched", "%.0f", &Run::bytes);
            const double ideal = static_cast<double>(update.ideal);
            Row("bytes fetched per ideal byte", Format("%.3f", median("ranged", &Run::bytes) / ideal),
                Format("%.3f", median("whole", &Run::bytes) / ideal),
                median("ranged", &Run::bytes) / median("whole", &Run::bytes));
            row("requests", "%.0f", &Run::requests);
            row("start -> update in place", "%.2f s", &Run::seconds);
            row("CPU (user + system)", "%.2f s", &Run::cpu);
            row("peak RSS", "%.1f MB", &Run::peakRssMB);
            std::printf("answers of the last round: ranged %s; whole %s\n",
                        Statuses(runs[update.name]["ranged"].back()).c_str(),
                        Statuses(runs[update.name]["whole"].back()).c_str());
        }
        std::string left;
        for (const std::string& name : own)
            if (name != "Update")
                left += " " + name;
        std::printf("\nleft in the game folder besides the new game:%s\n", left.empty() ? " nothing" : left.c_str());
        fs::remove_all(work / "game");
        fs::remove_all(sites);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_ranged_update: %s\n", error.what());
        return 1;
    }
}
