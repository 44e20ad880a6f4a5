#pragma once
#include "platform/install/FileSystem.h"

#include <functional>
#include <string>

namespace platform {

// The syncs wait for the disk on a thread of their own while this one keeps
// dispatching events: with other programs writing, one can take seconds, and
// the window must keep painting and the heartbeat keep its beat meanwhile.
// Puts the folder's entries (names made, renamed or removed in it) on disk.
void SyncFolder(const std::string& path);
// Puts a file's bytes on disk; raises EZipError naming the shown path.
void SyncFile(const TFileHandle& file, const std::string& shownPath);
// Puts every file written in the open folder on disk; raises EZipError naming
// the shown path.
void SyncFilesIn(const TFileHandle& folder, const std::string& shownPath);
// Runs the call on a thread of its own while this one dispatches events, and
// passes on what it throws: for single library calls that can take a while.
void WhileDispatching(const std::function<void()>& call);
// Removes a file, ignoring failure. Freeing the blocks of a large one takes
// a while, on a thread of its own as the syncs do.
void RemoveFileDispatching(const std::string& path);
// Take the folder's lock or scan lock, waiting while another updater holds
// it; raise EZipError naming the folder when it cannot be opened.
TFileHandle LockFolderOrFail(const std::string& path);
void TakeScanLock(TScanLock& lock, const std::string& folder);

// For the kill tests: when KALMOOR_TEST_STOP_AT names this point, the process
// kills itself here, as a crash or a power cut would end it. Unset, it does nothing.
void StopPoint(const char* name);

} // namespace platform
