#pragma once
#include "platform/framework/FileHandle.h"
#include "platform/install/FileSystem.h"

#include <string>

namespace platform {

// Opens the installed file of the entry with this name for reading, as the
// updater installs it below baseDir (with folder names): only a regular file
// of one name, reached through folders, never through a link or a junction.
// False for anything else, which counts as not installed.
bool OpenInstalledFile(const std::string& baseDir, const std::string& name, TFileHandle& file, TFileStamp& stamp);

} // namespace platform
