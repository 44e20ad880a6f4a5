#pragma once
#include "platform/framework/FileHandle.h"

#include <string>

namespace platform {

// Opens a folder for syncing or locking; raises EZipError naming the path as given.
TFileHandle OpenFolder(const std::string& path);

// Takes an exclusive lock on the open file or folder: waiting for it, or
// returning false at once when another process holds it.
bool Lock(const TFileHandle& handle, bool wait);

} // namespace platform
