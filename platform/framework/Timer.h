#pragma once
#include <QObject>
#include <QTimer>

#include <functional>

namespace platform {

// A repeating timer whose ticks run through the application's handler funnel;
// without an application they are dropped. Ticks are precise to the
// millisecond and keep coming while another handler waits in a blocking call
// that dispatches events (Dispatch.h).
class TTimer : public QObject {
    Q_OBJECT
public:
    TTimer(QObject* owner, int intervalMs, bool enabled);

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    int Interval() const { return timer_.interval(); }

    std::function<void()> OnTimer;

private:
    QTimer timer_;
    bool enabled_ = false;
};

} // namespace platform
