#pragma once
#include <string>

namespace platform {

// <windows.h> defines the same name and value as a macro.
#ifndef SW_SHOWNORMAL
constexpr int SW_SHOWNORMAL = 1;
#endif

// Starts a program or document through the desktop, detached, with the given
// working folder. Reports nothing; the caller does not learn whether it started.
void ShellExecute(const std::string& file, const std::string& parameters, const std::string& directory,
                  int showCommand);

} // namespace platform
