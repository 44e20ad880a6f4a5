#pragma once
#include "platform/shell/Shell.h"

#include <functional>
#include <string>

// What an update run does about a game folder it may not be allowed to change.
enum class TFolderVerdict {
    Go,     // the run goes on: the folder takes new files, or the run fails on its first write as it always did
    Stop,   // the player has been told why nothing happens; nothing was changed
    Handed, // a copy running as administrator does the update: this program ends
};

// What the decision needs of the system: the window passes the real calls, tests fakes.
struct TFolderAccess {
    std::function<int()> TryWriting;               // 0, or the system's error code
    std::function<bool(int error)> IsAccessDenied; // only others may create files there
    bool CanElevate = false;                       // the system can start a program as administrator
    std::function<bool()> IsElevated;
    std::function<bool(const std::string& question)> Ask; // a Yes/No box; true for "Yes"
    std::function<platform::TElevatedStart()> StartAsAdministrator; // "Update.exe -update", as administrator
    std::function<void(const std::string& message)> Tell;
};

// Before anything is written: finds out whether the game folder (as shown
// to the player) takes new files. Where it does not and the system can
// elevate, a program not yet elevated asks whether to update as
// administrator and, on "Yes", starts the elevated copy; an elevated copy
// never asks again. Where nothing can elevate, it tells the player the
// folder is not writable.
TFolderVerdict CheckGameFolder(const std::string& shownFolder, const TFolderAccess& access);
