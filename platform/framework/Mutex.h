#pragma once
#include "platform/framework/ThreadSafety.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

// A mutex clang's thread-safety analysis knows: fields it protects are marked
// GUARDED_BY(it), and are reached through a TMutexLock.
class CAPABILITY("mutex") TMutex {
public:
    void Lock() ACQUIRE() { mutex_.lock(); }
    void Unlock() RELEASE() { mutex_.unlock(); }

private:
    friend class TCondition;
    std::mutex mutex_;
};

// Holds the mutex from construction to destruction.
class SCOPED_CAPABILITY TMutexLock {
public:
    explicit TMutexLock(TMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~TMutexLock() RELEASE() { mutex_.Unlock(); }
    TMutexLock(const TMutexLock&) = delete;
    TMutexLock& operator=(const TMutexLock&) = delete;

private:
    TMutex& mutex_;
};

// Wakes threads waiting for a change to state a TMutex guards. A wait lets go
// of the mutex and holds it again on return, woken or not: callers wait in a
// loop until the state they need is there.
class TCondition {
public:
    void Wait(TMutex& mutex) REQUIRES(mutex)
    {
        std::unique_lock lock(mutex.mutex_, std::adopt_lock);
        condition_.wait(lock);
        lock.release();
    }
    // Also returns once `deadline` has passed: false then.
    bool WaitUntil(TMutex& mutex, std::chrono::steady_clock::time_point deadline) REQUIRES(mutex)
    {
        std::unique_lock lock(mutex.mutex_, std::adopt_lock);
        const bool woken = condition_.wait_until(lock, deadline) == std::cv_status::no_timeout;
        lock.release();
        return woken;
    }
    void NotifyAll() { condition_.notify_all(); }

private:
    std::condition_variable condition_;
};

} // namespace platform
