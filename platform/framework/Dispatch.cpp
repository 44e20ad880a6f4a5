#include "platform/framework/Dispatch.h"
#include "platform/framework/Workers.h"

#include <atomic>
#include <chrono>
#include <exception>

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
    // Set by the worker's thread, read once the job has ended.
    std::exception_ptr failure;
    {
        TWorkers worker;
        worker.Schedule([&] {
            try {
                call();
            } catch (...) {
                failure = std::current_exception();
            }
        });
        WhileDispatching(worker);
    }
    if (failure)
        std::rethrow_exception(failure);
}

void WhileDispatching(TWorkers& workers)
{
    while (!workers.WaitFor(std::chrono::milliseconds(5)))
        ProcessMessagesPaced();
    // Several quick calls in a row add up.
    ProcessMessagesPaced();
}

} // namespace platform
