#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// A real process started by a test. Killed and reaped if it still runs when
// the owner goes, so a failing test leaves nothing behind.
//
// Under wine a Windows test also starts Linux programs (openssl, minisign,
// nginx) by their absolute Linux paths ("/usr/bin/openssl"); arguments that
// are absolute Windows paths reach such a program as the Linux paths of the
// same files. Such a program is killed when the test process ends, even
// by a crash.
class TChildProcess {
public:
    TChildProcess(const std::string& program, const std::vector<std::string>& arguments);
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // What Wait() reports for a process ended by Kill(): 128 + SIGKILL, as a
    // shell reports it.
    static constexpr int killedExitCode = 128 + 9;

    // Exit code, or 128 + the signal number when a signal ended it; -1 when
    // it could not be started.
    int Wait();
    // True once it has ended, false when it still runs after the time-out;
    // either way Wait() is still to be called.
    bool WaitFor(std::chrono::milliseconds timeout) const;
    // Where each of its threads sleeps in the kernel, for a failure message.
    std::string Where() const;
    void Kill();
    // What it wrote to stderr; complete once Wait() returned.
    const std::string& ErrorOutput() const { return errorOutput_; }
#ifndef _WIN32
    // True once it sleeps in a futex wait (read from /proc), false when it has
    // not got there within the time-out.
    bool WaitUntilBlockedInFutex(std::chrono::milliseconds timeout) const;
#endif

private:
#ifdef _WIN32
    struct TLinuxProgram;
    void* process_ = nullptr;
    void* errorPipe_ = nullptr;
    std::unique_ptr<TLinuxProgram> linux_;
#else
    int pid_ = -1;
    int errorPipe_ = -1;
#endif
    int status_ = -1;
    bool reaped_ = false;
    std::string errorOutput_;
};

// Starts eventctl with the arguments and returns its exit code.
int RunEventctl(const std::vector<std::string>& arguments);

#ifdef _WIN32
// Under wine, the Linux path of a file named by its Windows path and the
// Windows path of a file named by its Linux path; empty elsewhere.
std::string LinuxPath(const std::string& windowsPath);
std::string WindowsPath(const std::string& linuxPath);
#endif

} // namespace testsupport
