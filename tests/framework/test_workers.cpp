#include "platform/framework/Dispatch.h"
#include "platform/framework/Workers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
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
    worker.Wait();
    EXPECT_TRUE(worker.WaitFor(NoWait));
}

TEST(Workers, EveryThreadTakesAJob)
{
    constexpr unsigned Threads = 4;
    // Each job waits for all the others to have started: they end only if they run side by side.
    std::latch started(Threads);
    std::mutex mutex;
    unsigned ended = 0;
    {
        TWorkers workers(Threads);
        for (unsigned index = 0; index < Threads; ++index)
            workers.Schedule([&] {
                started.arrive_and_wait();
                const std::lock_guard lock(mutex);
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
