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
// Raises EZipError naming the entry when it is empty, names no file (a file
// "." or "a/."), holds a control character, or could land outside the game
// folder: absolute, with a drive letter, or with a ".." part; and when
// Windows could not give it that name:
// a part that is a device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to
// LPT9, with or without an extension), a part ending in a dot or a space, or
// one of the characters : * ? " < > |.
TEntryPath ParseEntryName(const std::string& name);

// The first `count` parts joined with "/": a path relative to the game folder.
std::string JoinedPath(const std::vector<std::string>& parts, size_t count);
// The folder such a path lies in; empty for the game folder itself.
std::string FolderOf(const std::string& path);
// The game comes from Windows, where names that differ only in letter case
// are one file, and switches are read in any case. Only ASCII letters are
// folded here.
char FoldedCase(char c);
std::string FoldedCase(std::string text);

} // namespace platform
