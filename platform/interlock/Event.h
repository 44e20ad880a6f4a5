#pragma once
#include <memory>
#include <string>

namespace platform {

enum class TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

// A named, automatically resetting event shared by every process of the user
// that opens the same name. Created not signalled when it does not exist yet.
// A wait that finds it signalled consumes the signal; setting an event that
// is already signalled leaves one signal, not two.
class TEvent {
public:
    // Never raises: when the event cannot be created or opened, waits report
    // wrError and sets do nothing.
    explicit TEvent(const std::string& name);
    ~TEvent();
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    TWaitResult WaitFor(unsigned timeoutMs);
    void SetEvent();
    // Why the event could not be created or opened; empty when it was.
    const std::string& LastError() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
