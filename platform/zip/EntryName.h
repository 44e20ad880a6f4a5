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
// character, could land outside the game folder (absolute, with a drive
// letter, or with a ".." part), or lies in a folder whose name is reserved
// for the updater's own hidden folders (see IsReservedName).
TEntryPath ParseEntryName(const std::string& name);

// The parts of a path below the game folder joined by "/", as the
// installation writes such paths.
std::string JoinedPath(const std::vector<std::string>& parts);
// The folder a path joined so lies in; empty for the game folder itself.
std::string FolderOf(const std::string& path);

// Whether a name in the game folder starts with the prefix of the updater's
// staging folders, in any letter case: the game folder may lie on a file
// system that ignores case.
bool IsReservedName(const std::string& name);

} // namespace platform
