#pragma once
#include "platform/interlock/Event.h"

#include <memory>

// The event a running game keeps signalling, and which the updater signals
// itself while an update runs. None until the first probe.
extern std::unique_ptr<platform::TEvent> InterlockEvent;

// Opens the event afresh and waits 300 ms on it: true when it was signalled,
// that is, when the game (or another update) is running.
bool GameIsRunning();

// Frees the event object, if one is held, taking back a beat of ours that
// nobody has seen yet.
void ReleaseInterlock();
