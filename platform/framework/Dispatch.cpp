/*
 * Lets blocking work hand control to a replaceable dispatcher, with a shared time stamp that paces
 * the calls.
 */
#include "platform/framework/Dispatch.h"

#include <atomic>
#include <chrono>
#include <future>

namespace platform {
namespace {
std::atomic<TDispatcher> dispatcher{nullptr};
std::chrono::steady_clock::time_point lastDispatch;
} // namespace

void SetDispatcher(TDispatcher newDispatcher)
{
    dispatcher = newDispatcher;
}

void ProcessMessages(bool userInput)
{
    // Stamped before dispatching, so the time handlers take counts towards the next 15 ms.
    lastDispatch = std::chrono::steady_clock::now();
    if (const TDispatcher dispatch = dispatcher)
        dispatch(userInput);
}

void ProcessMessagesPaced()
{
    if (std::chrono::steady_clock::now() - lastDispatch >= std::chrono::milliseconds(15))
        ProcessMessages();
}

void WhileDispatching(const std::function<void()>& call)
{
    // If a dispatch below throws, this future's destructor still waits for the call to end.
    std::future<void> done = std::async(std::launch::async, call);
    while (done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        ProcessMessagesPaced();
    // Several quick calls in a row add up.
    ProcessMessagesPaced();
    done.get();
}

} // namespace platform
