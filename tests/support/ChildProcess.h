#pragma once
#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

// A real process started by a test. Killed and reaped if it still runs when
// the owner goes, so a failing test leaves nothing behind.
class TChildProcess {
public:
    TChildProcess(const std::string& program, const std::vector<std::string>& arguments);
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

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
    // True once it sleeps in a futex wait (read from /proc), false when it has
    // not got there within the time-out.
    bool WaitUntilBlockedInFutex(std::chrono::milliseconds timeout) const;

private:
    int pid_ = -1;
    int errorPipe_ = -1;
    int status_ = -1;
    bool reaped_ = false;
    std::string errorOutput_;
};

// Starts eventctl with the arguments and returns its exit code.
int RunEventctl(const std::vector<std::string>& arguments);

} // namespace testsupport
