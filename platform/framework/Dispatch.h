#pragma once
#include <functional>

namespace platform {

class TWorkers;

// How work that holds up the window's thread keeps the window alive: its
// painting, its timers (the heartbeat among them) and, unless said otherwise,
// clicks and keys. The blocking calls below the window (downloads, installs,
// syncs, waits) dispatch through these functions and no other way, and know
// nothing of the window: the framework that owns the events sets the
// dispatcher (see UseQtDispatcher). Until one is set they dispatch nothing.
// Only the window's thread calls them. The few waits that dispatch nothing
// say so in their headers (Locks.h, Staging.h).

// Dispatches the events pending on the calling thread; without user input,
// clicks and keys wait for a later dispatch.
using TDispatcher = void (*)(bool userInput);
void SetDispatcher(TDispatcher dispatcher);

// Dispatches pending events now: for waits cut into slices of a few milliseconds.
void ProcessMessages(bool userInput = true);
// Dispatches pending events once 15 ms have passed since the last dispatch:
// for work made of many quick steps that together would hold up the window's
// painting and its 250 ms timer. With steps of a few milliseconds, events then
// wait 20 ms at most.
void ProcessMessagesPaced();
// Runs the call on a thread of its own while this one dispatches events, paced,
// and passes on what it throws: for single library calls that can take a while.
// Raises std::system_error, without making the call, when no thread can be had.
void WhileDispatching(const std::function<void()>& call);
// Waits for every job handed to the workers to end while this thread dispatches events, paced.
void WhileDispatching(TWorkers& workers);

} // namespace platform
