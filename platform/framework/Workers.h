#pragma once
#include "platform/framework/Mutex.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

namespace platform {

// Runs work beside the calling thread: one queue of jobs, each taken in turn
// by the first of the workers' threads that is free. With one thread, the
// jobs run one after another in the order they were handed over.
class TWorkers {
public:
    // Starts `threads` threads (at least one). Raises std::system_error when
    // one cannot be had, with none left running.
    explicit TWorkers(unsigned threads = 1);
    // Waits for every job handed over to end, those still queued included,
    // dispatching no events; then ends the threads.
    ~TWorkers();
    TWorkers(const TWorkers&) = delete;
    TWorkers& operator=(const TWorkers&) = delete;

    // Queues the job and returns at once. A job must not throw: what escapes
    // one ends the program.
    void Schedule(std::function<void()> job) EXCLUDES(mutex_);
    // Waits at most `timeout` for every job handed over to end: whether they have.
    bool WaitFor(std::chrono::milliseconds timeout) EXCLUDES(mutex_);
    // Waits for every job handed over to end, dispatching no events.
    void Wait() EXCLUDES(mutex_);

private:
    void Run() noexcept EXCLUDES(mutex_);

    TMutex mutex_;
    // Signals a job queued, a job ended and the end of the threads.
    TCondition changed_;
    std::deque<std::function<void()>> jobs_ GUARDED_BY(mutex_);
    // Jobs queued or running.
    size_t pending_ GUARDED_BY(mutex_) = 0;
    bool ending_ GUARDED_BY(mutex_) = false;
    std::vector<std::thread> threads_;
};

} // namespace platform
