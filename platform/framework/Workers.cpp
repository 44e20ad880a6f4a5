/*
 * Runs queued jobs on a set of threads started by the constructor. Schedule appends a job and
 * raises the pending count, Run takes jobs from the front and lowers the count once each has
 * ended, and the waiting calls sleep until it is zero. One mutex guards the queue, the count and
 * the end flag.
 */
#include "platform/framework/Workers.h"

#include <algorithm>

namespace platform {

TWorkers::TWorkers(unsigned threads)
{
    try {
        for (unsigned index = 0; index < std::max(threads, 1u); ++index)
            threads_.emplace_back(&TWorkers::Run, this);
    } catch (...) {
        {
            const TMutexLock lock(mutex_);
            ending_ = true;
        }
        changed_.NotifyAll();
        // No destructor runs for an object whose constructor throws, and destroying a joinable
        // std::thread ends the program, so the threads already started are joined here.
        for (std::thread& thread : threads_)
            thread.join();
        throw;
    }
}

TWorkers::~TWorkers()
{
    Wait();
    {
        const TMutexLock lock(mutex_);
        ending_ = true;
    }
    changed_.NotifyAll();
    for (std::thread& thread : threads_)
        thread.join();
}

void TWorkers::Schedule(std::function<void()> job)
{
    {
        const TMutexLock lock(mutex_);
        jobs_.push_back(std::move(job));
        ++pending_;
    }
    // Workers and waiting callers share this condition: waking just one could pick a caller and
    // leave the job lying.
    changed_.NotifyAll();
}

bool TWorkers::WaitFor(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const TMutexLock lock(mutex_);
    while (pending_ > 0)
        if (!changed_.WaitUntil(mutex_, deadline))
            return pending_ == 0;
    return true;
}

void TWorkers::Wait()
{
    const TMutexLock lock(mutex_);
    while (pending_ > 0)
        changed_.Wait(mutex_);
}

void TWorkers::Run() noexcept
{
    for (;;) {
        std::function<void()> job;
        {
            const TMutexLock lock(mutex_);
            while (jobs_.empty() && !ending_)
                changed_.Wait(mutex_);
            // The queue is looked at before the end flag counts, so jobs still queued are run
            // first.
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
        // Dropped before the job counts as ended: what it holds may need the waiting thread's state.
        job = nullptr;
        {
            const TMutexLock lock(mutex_);
            --pending_;
        }
        changed_.NotifyAll();
    }
}

} // namespace platform
