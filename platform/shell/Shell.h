#pragma once
#include <string>

namespace platform {

// <windows.h> defines the same name and value as a macro.
#ifndef SW_SHOWNORMAL
constexpr int SW_SHOWNORMAL = 1;
#endif

// Starts a program or document through the desktop, detached, with the given
// working folder. Reports nothing; the caller does not learn whether it started.
// A program running as administrator starts it as the player who is logged
// on, not elevated, through the desktop's own shell (Windows' Explorer), as
// installers do; where the desktop has none, it starts it itself.
void ShellExecute(const std::string& file, const std::string& parameters, const std::string& directory,
                  int showCommand);

// Whether this program runs with an administrator's full rights (Windows'
// elevated token). Never on Linux, which has no such prompt to have passed.
bool IsElevated();
// Whether the system can start a program as administrator once the player
// agrees (Windows' consent prompt); Linux cannot.
extern const bool CanElevate;

enum class TElevatedStart { Started, Refused, Failed };
// Starts the program as administrator ("runas"): Windows asks the player
// first, and waits for the answer. Refused when the player said no.
TElevatedStart StartAsAdministrator(const std::string& file, const std::string& parameters,
                                    const std::string& directory);

} // namespace platform
