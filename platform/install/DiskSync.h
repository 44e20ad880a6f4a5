#pragma once
#include "platform/framework/FileHandle.h"

#include <string>
#include <vector>

namespace platform {

// Putting what was written on disk, so that a power cut cannot lose it. Each
// sync waits for the disk on a thread of its own while this one keeps
// dispatching events (WhileDispatching): with other programs writing, one can
// take seconds, and the window must keep painting and the heartbeat keep its
// beat meanwhile. Failures raise EInstallError naming the path (see ShownPath).

// Puts the folder's entries (names made, renamed or removed in it) on disk.
void SyncFolder(const std::string& path);
// Does so for every folder, several at a time: each flush waits for the disk
// to empty its cache, and flushes that wait together share one. Raises for
// the first folder in the list that failed, once all are done.
void SyncFolders(const std::vector<std::string>& paths);
// Puts a file's bytes on disk.
void SyncFile(const TFileHandle& file, const std::string& shownPath);
// Puts every file in the folder on disk, several at a time as SyncFolders
// does, and nothing else: whatever else is waiting for the disk, a large
// download removed meanwhile among it, is not waited for.
void SyncFilesIn(const std::string& folder);

} // namespace platform
