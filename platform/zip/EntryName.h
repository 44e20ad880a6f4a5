#pragma once
#include <string>
#include <vector>

namespace platform {

// Where an archive entry goes, relative to the game folder.
struct TEntryPath {
    std::vector<std::string> Parts;
    bool Folder = false;
};

// Splits an entry name at "/" and "\" alike, dropping empty and "." parts.
// Raises EZipError naming the entry when it is empty, holds a control
// character, or could land outside the game folder: absolute, with a drive
// letter, or with a ".." part.
TEntryPath ParseEntryName(const std::string& name);

// The first `count` parts joined with "/".
std::string JoinParts(const std::vector<std::string>& parts, size_t count);

} // namespace platform
