/*
 * Checks the worker pool's order, waiting and parallelism, and that a call run while events are
 * dispatched hands back its exception or effect. Jobs report through captured locals, and promises
 * or a condition variable hold them at known points, so the results do not hang on timing.
 */
#include "platform/framework/Dispatch.h"
#include "platform/framework/Workers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

using platform::TWorkers;

namespace {

constexpr auto NoWait = std::chrono::milliseconds(0);

TEST(Workers, OneThreadRunsTheJobsInOrderAndTheDestructorWaitsForThoseQueued)
{
    std::promise<void> gate;
    std::vector<int> ran;
    {
        TWorkers worker;
        // The gate keeps the first job running until all three are scheduled. A shared future can
        // be copied, and so can the lambda holding it.
        worker.Schedule([&, opened = gate.get_future().share()] {
            opened.wait();
            ran.push_back(1);
        });
        worker.Schedule([&] { ran.push_back(2); });
        worker.Schedule([&] { ran.push_back(3); });
        gate.set_value();
    }
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(Workers, WaitForSaysWhetherEveryJobHasEnded)
{
    TWorkers worker;
    EXPECT_TRUE(worker.WaitFor(NoWait));
    std::promise<void> gate;
    worker.Schedule([opened = gate.get_future().share()] { opened.wait(); });
    EXPECT_FALSE(worker.WaitFor(NoWait));
    gate.set_value();
    // Opening the gate only wakes the job; without this wait the next poll could still find it
    // running.
    worker.Wait();
    EXPECT_TRUE(worker.WaitFor(NoWait));
}

TEST(Workers, EveryThreadTakesAJob)
{
    constexpr unsigned Threads = 4;
    // Each job waits for all the others to have started: they end only if they run side by side.
    std::mutex mutex;
    std::condition_variable changed;
    unsigned started = 0, ended = 0;
    {
        TWorkers workers(Threads);
        for (unsigned index = 0; index < Threads; ++index)
            workers.Schedule([&] {
                std::unique_lock lock(mutex);
                ++started;
                changed.notify_all();
                // Waiting releases the mutex so the other jobs can count themselves. With fewer
                // than four threads, started would never reach 4 and the test would hang.
                changed.wait(lock, [&] { return started == Threads; });
                ++ended;
            });
    }
    EXPECT_EQ(ended, Threads);
}

TEST(Workers, WhileDispatchingPassesOnWhatTheCallThrows)
{
    EXPECT_THROW(platform::WhileDispatching([] { throw std::runtime_error("failed"); }), std::runtime_error);
    int result = 0;
    platform::WhileDispatching([&] { result = 42; });
    EXPECT_EQ(result, 42);
}

} // namespace
