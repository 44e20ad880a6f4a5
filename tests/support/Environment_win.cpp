#include "tests/support/Environment.h"

#include "platform/framework/WinText.h"

#include <cstdlib>
#include <windows.h>

// The C runtime's copy, which getenv() reads, and the process's own, which
// started programs inherit, change together.
void SetVariable(const std::string& name, const std::string& value)
{
    ::_putenv_s(name.c_str(), value.c_str());
}

// An empty value removes the variable.
void RemoveVariable(const std::string& name)
{
    ::_putenv_s(name.c_str(), "");
}

bool UnderWine()
{
    // Only wine's ntdll has this.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// Every opener here shares the file: one that shares nothing is refused while another holds it.
bool HeldOpen(const std::string& path)
{
    const HANDLE file = ::CreateFileW(platform::WidePath(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_SHARING_VIOLATION;
    ::CloseHandle(file);
    return false;
}
