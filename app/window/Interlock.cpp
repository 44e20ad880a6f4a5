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

void ReleaseInterlock() { InterlockEvent.reset(); }
