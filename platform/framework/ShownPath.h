#pragma once
#include <cstddef>
#include <string>

namespace platform {

// A path or name as a message shows it: ASCII control characters become "?",
// "/" the system's own separator (PathSeparator), and a long one keeps its
// start and its end around "...", so that a message box still fits a small
// screen. UTF-8 characters are never split.
std::string ShownPath(const std::string& path, size_t maxChars = 60);

// What the system shows between folders: "\\" on Windows, "/" elsewhere.
extern const char PathSeparator;

} // namespace platform
