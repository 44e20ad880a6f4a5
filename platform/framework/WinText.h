#pragma once
#include <string>

namespace platform {

// Windows only. The program keeps text in UTF-8; Windows takes UTF-16.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);

// The system's own message for an error code, without its closing period
// and line break, so it can end a sentence of ours.
std::string SystemErrorMessage(unsigned long code);

} // namespace platform
