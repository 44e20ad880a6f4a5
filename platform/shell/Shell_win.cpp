#include "platform/shell/Shell.h"
#include "platform/framework/WinText.h"

#include <windows.h>
#include <shellapi.h>

// shellapi.h maps the name to its ANSI or wide variant; ours is neither.
#undef ShellExecute

namespace platform {
namespace {

const wchar_t* OrNull(const std::wstring& text)
{
    return text.empty() ? nullptr : text.c_str();
}

} // namespace

// No owner window: the main window's handle is not reachable from this layer.
void ShellExecute(const std::string& file, const std::string& parameters, const std::string& directory,
                  int showCommand)
{
    const std::wstring wideFile = Widen(file);
    const std::wstring wideParameters = Widen(parameters);
    const std::wstring wideDirectory = Widen(directory);
    ::ShellExecuteW(nullptr, nullptr, wideFile.c_str(), OrNull(wideParameters), OrNull(wideDirectory), showCommand);
}

} // namespace platform
