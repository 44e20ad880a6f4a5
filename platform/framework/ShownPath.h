#pragma once
#include <cstddef>
#include <string>

namespace platform {

// A name from an archive as a message shows it, spelled as the archive
// spells it: ASCII control characters become "?", and a long one keeps its
// start and its end around "...", so that a message box still fits a small
// screen. UTF-8 characters are never split.
std::string ShownName(const std::string& name, size_t maxChars = 60);
// A path of the file system as a message shows it: as ShownName does, with
// "/" shown as the system's own separator (PathSeparator).
std::string ShownPath(const std::string& path, size_t maxChars = 60);

// '<what> "<ShownPath(path)>": <reason>', as every message naming a path reads.
std::string PathMessage(const std::string& what, const std::string& path, const std::string& reason);

// What the system shows between folders: "\\" on Windows, "/" elsewhere.
extern const char PathSeparator;

} // namespace platform
