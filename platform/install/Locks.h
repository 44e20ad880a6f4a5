#pragma once
#include "platform/install/FileSystem.h"

#include <functional>
#include <string>

namespace platform {

// Take the folder's lock or scan lock, waiting while another updater holds
// it, without dispatching events; raise EInstallError naming the folder as given
// when it cannot be opened.
TFileHandle LockFolderOrFail(const std::string& path);
void TakeScanLock(TScanLock& lock, const std::string& folder);

// Moves as MovePath does, trying again for a while (10 s) when another
// program holds the file for a moment (a virus scanner, a backup, an editor
// saving, a reader of a note); `paused` runs between the tries, where the
// window's thread dispatches events. The error of the last try, or 0.
int MoveWaiting(const std::string& from, const std::string& to, const std::function<void()>& paused = {});

} // namespace platform
