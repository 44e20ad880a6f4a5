#pragma once
// What the benchmarks that run the built Update share: a child process and
// what it cost, medians, nginx serving at a player's rate, and one update as
// a player starts it, timed from the files it writes in the game folder.
// Failures throw std::runtime_error.
#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;
constexpr double MB = 1e6;

double Seconds(Clock::duration d);
// The middle value; `values` must not be empty.
double Median(std::vector<double> values);

// A child process and what it cost.
struct Child {
    pid_t pid = -1;
    double cpuSeconds = 0;
    double peakRssMB = 0;
    int status = 0;

    // Stdin is /dev/null; stdout goes to `output` when given, replacing it.
    void Start(const std::vector<std::string>& args, const std::string& output = {});
    void Wait();
    // Runs to the end; throws on anything but a zero exit. Returns its seconds.
    double Run(const std::vector<std::string>& args, const std::string& output = {});
};

// nginx's server lines that serve as a player's line of that many MB/s would (0: no cap).
std::string PlayerLine(double rateMBs);

// The bytes a process has handed to write calls so far.
double WrittenMB(pid_t pid);

// Whether a staging folder of an update is in the game folder.
bool StagingFolderLeft(const std::filesystem::path& game);

// The moments of one update; `created` and `closed` stay unset when the run
// wrote no archive of that name in the game folder.
struct UpdateMoments {
    Clock::time_point started; // the process was started
    Clock::time_point created; // the archive was created in the game folder
    Clock::time_point closed;  // the archive was closed after writing
    Clock::time_point committed; // the journal of its staging folder was removed: the update is in place
    double cpuSeconds = 0, peakRssMB = 0;
    double writtenMB = 0; // by write calls, the archive's own bytes included
};

// Starts game/Update -update against the two sites and waits, at most ten
// minutes, until the update is in place and the old copies it removes then are
// gone (the question is on the screen); then kills it. Throws when it ends
// before that or the time runs out.
UpdateMoments RunUpdate(const std::filesystem::path& game, const std::string& updateSite,
                        const std::string& mirrorSite);

} // namespace bench
