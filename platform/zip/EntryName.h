#pragma once
#include <cstddef>
#include <string>
#include <string_view>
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
// LPT9, COM and LPT with a superscript digit, with or without an extension),
// a part ending in a dot or a space, or
// one of the characters : * ? " < > |, or a part in the form of a short 8.3
// name, which Windows may take for another file's: at most eight characters
// holding a "~" and digits to their end (KALMOO~1), or eight ending in a "~"
// and three letters or digits (wine's QT6W~AOJ), with an extension of three at most.
TEntryPath ParseEntryName(const std::string& name);

// The first `count` parts joined with "/": a path relative to the game folder.
std::string JoinedPath(const std::vector<std::string>& parts, size_t count);
// The folder such a path lies in; empty for the game folder itself.
std::string FolderOf(const std::string& path);
// The game comes from Windows, where names that differ only in letter case
// are one file, and switches are read in any case. Two texts fold alike
// exactly when NTFS takes them for one name: each character of the Basic
// Multilingual Plane in Unicode's simple upper case (the table NTFS keeps),
// ASCII letters then in lower case. Bytes that are no UTF-8 stay as they are.
// The same table on every system: no locale counts.
std::string FoldedCase(const std::string& text);
// The next character of `text` so folded, moving `at` past it; a byte that is
// no UTF-8 is NotUtf8 plus its value.
constexpr char32_t NotUtf8 = 0x110000;
char32_t FoldedCharacter(std::string_view text, size_t& at);

} // namespace platform
