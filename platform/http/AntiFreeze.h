#pragma once

namespace platform {

// While it exists and is active, blocking network calls dispatch pending
// events as they wait and as data flows, so the window never stalls.
class TAntiFreeze {
public:
    TAntiFreeze();
    ~TAntiFreeze();
    TAntiFreeze(const TAntiFreeze&) = delete;
    TAntiFreeze& operator=(const TAntiFreeze&) = delete;

    bool Active = true;

    // Called by the clients; does nothing without an active instance.
    static void DoProcess();
};

} // namespace platform
