#include "app/window/Interlock.h"
#include "platform/framework/Dispatch.h"

#include <algorithm>
#include <chrono>

std::unique_ptr<platform::TEvent> InterlockEvent;

namespace {
constexpr const char* kEventName = "DravelProject";
constexpr auto kProbe = std::chrono::milliseconds(300);
constexpr auto kSlice = std::chrono::milliseconds(20);
} // namespace

bool GameIsRunning()
{
    using namespace std::chrono;
    InterlockEvent = std::make_unique<platform::TEvent>(kEventName);
    // The wait is cut into slices so the window keeps painting and its timers
    // keep ticking; clicks wait until the answer is known.
    const auto deadline = steady_clock::now() + kProbe;
    for (;;) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        const auto slice = std::clamp(left, milliseconds(0), kSlice);
        const platform::TWaitResult result = InterlockEvent->WaitFor(static_cast<unsigned>(slice.count()));
        // A timeout, an abandoned event and a failed wait all mean "not running".
        if (result != platform::TWaitResult::wrTimeout || left <= kSlice)
            return result == platform::TWaitResult::wrSignaled;
        platform::ProcessMessages(false);
    }
}

void ReleaseInterlock()
{
    // Take back our own last beat: where the event outlives its last user, a
    // beat left behind would make the next probe see a game that is not there.
    if (InterlockEvent)
        InterlockEvent->WaitFor(0);
    InterlockEvent.reset();
}
