/*
 * Passes each timeout of a Qt timer to OnTimer through Application's Handle; a tick is dropped
 * while either of the two is unset.
 */
#include "platform/framework/Timer.h"
#include "platform/framework/Application.h"

namespace platform {

TTimer::TTimer(QObject* owner, int intervalMs, bool enabled) : QObject(owner)
{
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (OnTimer && Application)
            Application->Handle(OnTimer);
    });
    SetEnabled(enabled);
}

void TTimer::SetEnabled(bool enabled)
{
    enabled_ = enabled;
    // A running timer is left alone, since starting it again would restart its interval.
    if (enabled && !timer_.isActive())
        timer_.start();
    else if (!enabled)
        timer_.stop();
}

} // namespace platform
