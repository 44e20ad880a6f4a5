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

// The first `count` parts joined with "/": a path relative to the game folder.
std::string JoinedPath(const std::vector<std::string>& parts, size_t count);
// The folder such a path lies in; empty for the game folder itself.
std::string FolderOf(const std::string& path);

} // namespace platform
