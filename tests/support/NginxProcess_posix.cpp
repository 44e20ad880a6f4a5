#include "tests/support/NginxProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr auto kStopBound = std::chrono::seconds(5);
constexpr auto kPollStep = std::chrono::milliseconds(10);

// True once the process has ended, which it then no longer is.
bool Reaped(pid_t pid, std::chrono::steady_clock::duration bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const pid_t done = waitpid(pid, nullptr, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollStep);
    }
}

} // namespace

bool TNginxProcess::Available()
{
    return access(kNginx, X_OK) == 0;
}

std::string TNginxProcess::PathForNginx(const std::string& path)
{
    return path;
}

TNginxProcess::TNginxProcess(const std::vector<std::string>& arguments)
{
    // Everything the child needs is made before fork: after it, in a
    // threaded process, only async-signal-safe calls are allowed.
    std::vector<std::string> args = {kNginx};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();

    pid_ = fork();
    if (pid_ < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    if (pid_ == 0) {
        // Dies with the thread that started it, even if that one crashes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        execv(kNginx, argv.data());
        _exit(127);
    }
}

TNginxProcess::~TNginxProcess()
{
    if (pid_ < 0)
        return;
    kill(pid_, SIGTERM);
    if (!Reaped(pid_, kStopBound)) {
        kill(pid_, SIGKILL);
        Reaped(pid_, kStopBound);
    }
}

bool TNginxProcess::Ended()
{
    if (pid_ >= 0 && Reaped(pid_, {}))
        pid_ = -1;
    return pid_ < 0;
}

} // namespace testsupport
