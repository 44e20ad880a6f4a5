#pragma once
#include "platform/install/FileSystem.h"

#include <string>

namespace platform {

// Take the folder's lock or scan lock, waiting while another updater holds
// it, without dispatching events; raise EZipError naming the folder as given
// when it cannot be opened.
TFileHandle LockFolderOrFail(const std::string& path);
void TakeScanLock(TScanLock& lock, const std::string& folder);

} // namespace platform
