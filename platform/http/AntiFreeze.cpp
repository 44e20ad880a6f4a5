/*
 * Lets the static DoProcess reach the latest instance created, through one shared pointer.
 */
#include "platform/http/AntiFreeze.h"
#include "platform/framework/Application.h"

namespace platform {
namespace {
TAntiFreeze* current = nullptr;
}

TAntiFreeze::TAntiFreeze() { current = this; }

TAntiFreeze::~TAntiFreeze()
{
    // A newer instance may have taken over; it stays current.
    if (current == this)
        current = nullptr;
}

void TAntiFreeze::DoProcess()
{
    if (current && current->Active)
        ProcessMessages();
}

} // namespace platform
