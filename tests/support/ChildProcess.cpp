/*
 * Starts a program with posix_spawn, captures its stderr through a pipe and turns the way it ended
 * into one number. When nothing could be started pid_ stays -1, which Wait() answers with -1. Only
 * Wait() drains the pipe and reaps the process, and Kill() and the destructor go through it.
 * WaitFor() and the readers of /proc just observe, so Wait() still has its work to do after them.
 */
#include "tests/support/ChildProcess.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/futex.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport {

TChildProcess::TChildProcess(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv {const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int pipeEnds[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile, whose copy of the
    // write end would hold off the end of the pipe. The dup2 copy on stderr does not carry the
    // flag.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    errorPipe_ = pipeEnds[0];
}

TChildProcess::~TChildProcess()
{
    if (pid_ > 0 && !reaped_)
        Kill();
    if (errorPipe_ >= 0)
        ::close(errorPipe_);
}

int TChildProcess::Wait()
{
    if (pid_ <= 0)
        return -1;
    if (reaped_)
        return status_;
    // The pipe reaches its end when the process is gone.
    char buffer[4096];
    ssize_t count;
    // Drained before waitpid(), since a child blocked on a full pipe would never exit.
    while ((count = ::read(errorPipe_, buffer, sizeof buffer)) != 0) {
        if (count > 0)
            errorOutput_.append(buffer, static_cast<size_t>(count));
        else if (errno != EINTR)
            break;
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    reaped_ = true;
    // Exit code 3 gives 3; SIGKILL gives 128 + 9 = 137, which is killedExitCode.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
}

bool TChildProcess::WaitFor(std::chrono::milliseconds timeout) const
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
        siginfo_t info{};
        // WNOWAIT leaves the process for Wait() to reap. While it runs, waitid() succeeds with
        // si_pid still 0; a failure, as for pid -1, counts as ended.
        if (reaped_ || ::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid_)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

std::string TChildProcess::Where() const
{
    std::string where;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task")) {
        std::ifstream wchan(task.path() / "wchan");
        std::string name;
        std::getline(wchan, name);
        where += (where.empty() ? "" : " ") + name;
    }
    return where;
}

void TChildProcess::Kill()
{
    if (pid_ > 0 && !reaped_)
        ::kill(pid_, SIGKILL);
    Wait();
}

bool TChildProcess::WaitUntilBlockedInFutex(std::chrono::milliseconds timeout) const
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
        // "<syscall number> <first argument> <second argument> ..." while asleep in a call.
        std::ifstream syscall("/proc/" + std::to_string(pid_) + "/syscall");
        long number = -1;
        std::string address;
        std::string operation;
        // The operation is hexadecimal and must match exactly: 0x9 does, 0x89 with the private
        // flag does not. A running process shows no number, so the parse fails and the loop tries
        // again.
        if (syscall >> number >> address >> operation && number == SYS_futex &&
            std::stol(operation, nullptr, 16) == FUTEX_WAIT_BITSET)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

int RunEventctl(const std::vector<std::string>& arguments)
{
    TChildProcess eventctl(EVENTCTL_PATH, arguments);
    return eventctl.Wait();
}

} // namespace testsupport
