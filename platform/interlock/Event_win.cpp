/*
 * Keeps the event as a Windows kernel object, opened by name at construction and closed at
 * destruction; a null handle marks failure and turns waits into wrError and sets into no-ops.
 */
#include "platform/interlock/Event.h"
#include "platform/framework/WinText.h"

#include <windows.h>

namespace platform {

struct TEvent::Impl {
    // The first FALSE selects automatic reset, so one successful wait consumes the signal; the
    // second asks for a start not signalled, and is ignored when the name exists already.
    explicit Impl(const std::string& name) : handle(::CreateEventW(nullptr, FALSE, FALSE, Widen(name).c_str()))
    {
        if (!handle)
            error = "Cannot open the event \"" + name + "\". " + SystemErrorMessage(::GetLastError());
    }
    ~Impl()
    {
        if (handle)
            ::CloseHandle(handle);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    HANDLE handle;
    std::string error;
};

TEvent::TEvent(const std::string& name) : impl_(std::make_unique<Impl>(name)) {}

TEvent::~TEvent() = default;

TWaitResult TEvent::WaitFor(unsigned timeoutMs)
{
    if (!impl_->handle)
        return TWaitResult::wrError;
    switch (::WaitForSingleObject(impl_->handle, timeoutMs)) {
    case WAIT_OBJECT_0:
        return TWaitResult::wrSignaled;
    case WAIT_TIMEOUT:
        return TWaitResult::wrTimeout;
    case WAIT_ABANDONED:
        return TWaitResult::wrAbandoned;
    default:
        return TWaitResult::wrError;
    }
}

void TEvent::SetEvent()
{
    if (impl_->handle)
        ::SetEvent(impl_->handle);
}

const std::string& TEvent::LastError() const
{
    return impl_->error;
}

} // namespace platform
