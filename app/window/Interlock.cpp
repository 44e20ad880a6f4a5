#include "app/window/Interlock.h"

std::unique_ptr<platform::TEvent> InterlockEvent;

namespace {
constexpr const char* kEventName = "DravelProject";
constexpr unsigned kProbeMs = 300;
} // namespace

bool GameIsRunning()
{
    InterlockEvent = std::make_unique<platform::TEvent>(kEventName);
    // A timeout, an abandoned event and a failed wait all mean "not running".
    return InterlockEvent->WaitFor(kProbeMs) == platform::TWaitResult::wrSignaled;
}

void ReleaseInterlock()
{
    // Take back our own last beat: where the event outlives its last user, a
    // beat left behind would make the next probe see a game that is not there.
    if (InterlockEvent)
        InterlockEvent->WaitFor(0);
    InterlockEvent.reset();
}
