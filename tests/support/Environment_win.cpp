#include "tests/support/Environment.h"

#include <cstdlib>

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
