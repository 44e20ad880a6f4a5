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

// The parts of a path below the game folder joined by "/", as the
// installation writes such paths.
std::string JoinedPath(const std::vector<std::string>& parts);
// The folder a path joined so lies in; empty for the game folder itself.
std::string FolderOf(const std::string& path);


} // namespace platform
