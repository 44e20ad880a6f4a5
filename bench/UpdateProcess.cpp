#include "bench/UpdateProcess.h"
#include "platform/install/Staging.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace bench {

namespace {

const std::string kArchive = "Kalmoor-Update.zip";

// Closes the inotify descriptor on every way out.
struct Inotify {
    int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ~Inotify()
    {
        if (fd >= 0)
            close(fd);
    }
};

bool Exited(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

} // namespace

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Child::Start(const std::vector<std::string>& args, const std::string& output)
{
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (std::string& arg : copy)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!output.empty())
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(error));
}

void Child::Wait()
{
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                 usage.ru_stime.tv_usec / 1e6;
    peakRssMB = usage.ru_maxrss / 1024.0;
    pid = -1;
}

double Child::Run(const std::vector<std::string>& args, const std::string& output)
{
    const auto start = Clock::now();
    Start(args, output);
    Wait();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(args[0] + " failed");
    return Seconds(Clock::now() - start);
}

// nginx caps every answer at the rate. It waits after each send for as long
// as the line would take for it; with sends of a few KiB that rounds down to
// no wait, and only its cap of the rate times the whole seconds passed holds
// the answer back: it then comes in bursts at each second, and a download's
// time hangs on where in a second it began. Sends of 1 MiB are paced as a
// line is.
std::string PlayerLine(double rateMBs)
{
    return "limit_rate " + std::to_string(static_cast<long>(rateMBs * MB)) + "; sendfile on; sendfile_max_chunk 1m;";
}

double WrittenMB(pid_t pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string key; io >> key;) {
        double value = 0;
        io >> value;
        if (key == "wchar:")
            return value / MB;
    }
    throw std::runtime_error("cannot read /proc/" + std::to_string(pid) + "/io");
}

bool StagingFolderLeft(const fs::path& game)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(game))
        if (entry.path().filename().string().starts_with(platform::TStagingFolder::NamePrefix))
            return true;
    return false;
}

UpdateMoments RunUpdate(const fs::path& game, const std::string& updateSite, const std::string& mirrorSite)
{
    const Inotify watch;
    const int gameWatch = watch.fd < 0 ? -1 : inotify_add_watch(watch.fd, game.c_str(), IN_CREATE | IN_CLOSE_WRITE);
    if (gameWatch < 0)
        throw std::runtime_error("inotify failed");
    setenv("KALMOOR_UPDATE_SITE", updateSite.c_str(), 1);
    setenv("KALMOOR_MIRROR_SITE", mirrorSite.c_str(), 1);

    UpdateMoments moments;
    Child update;
    moments.started = Clock::now();
    update.Start({(game / "Update").string(), "-update"});
    alignas(inotify_event) char buffer[4096];
    const auto deadline = Clock::now() + std::chrono::minutes(10);
    while (moments.committed == Clock::time_point{}) {
        if (Clock::now() >= deadline || Exited(update.pid)) {
            const bool ended = Exited(update.pid);
            if (!ended)
                kill(update.pid, SIGKILL);
            update.Wait();
            throw std::runtime_error(ended ? "Update ended before the update was in place"
                                           : "the update was not in place after ten minutes");
        }
        pollfd ready{watch.fd, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0)
            continue;
        const ssize_t got = read(watch.fd, buffer, sizeof buffer);
        const auto now = Clock::now();
        for (ssize_t offset = 0; offset < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->len == 0)
                continue;
            const std::string name = event->name;
            // Only staging folders made by this run are watched: their journal going is this install's.
            if (event->wd != gameWatch) {
                if (event->mask & IN_DELETE && name == "journal")
                    moments.committed = now;
            } else if (event->mask & IN_CREATE && event->mask & IN_ISDIR &&
                       name.starts_with(platform::TStagingFolder::NamePrefix)) {
                inotify_add_watch(watch.fd, (game / name).c_str(), IN_DELETE);
            } else if (name != kArchive) {
                continue;
            } else if (event->mask & IN_CREATE && moments.created == Clock::time_point{}) {
                moments.created = now;
            } else if (event->mask & IN_CLOSE_WRITE && moments.created != Clock::time_point{} &&
                       moments.closed == Clock::time_point{}) {
                moments.closed = now;
            }
        }
    }
    // The question is on the screen: the run is over for this measure, once
    // the old copies the updater removes meanwhile are gone, so that their
    // cost counts in its CPU time and not in the next run's.
    while (Clock::now() < deadline && StagingFolderLeft(game))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    moments.writtenMB = WrittenMB(update.pid);
    kill(update.pid, SIGKILL);
    update.Wait();
    moments.cpuSeconds = update.cpuSeconds;
    moments.peakRssMB = update.peakRssMB;
    return moments;
}

} // namespace bench
