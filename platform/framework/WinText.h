#pragma once
#include <string>

namespace platform {

// Windows only. The program keeps text in UTF-8; Windows takes UTF-16.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);
// A path for the wide calls: long ones become absolute with the "\\?\"
// prefix, which lifts the limit of 260 characters; short ones stay as given.
std::wstring WidePath(const std::string& path);

// The system's own message for an error code, without its closing period
// and line break, so it can end a sentence of ours.
std::string SystemErrorMessage(unsigned long code);
// The same for a failed file call, except that a file held by another
// program reads as kFileInUse, the same words on every system.
std::string FileErrorMessage(unsigned long code);

} // namespace platform
