#include "tests/support/Environment.h"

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
