/*
 * Forwards to setenv and unsetenv, replacing an existing value; UnderWine() is always false here.
 */
#include "tests/support/Environment.h"

#include <cstdlib>

void SetVariable(const std::string& name, const std::string& value)
{
    ::setenv(name.c_str(), value.c_str(), 1);
}

void RemoveVariable(const std::string& name)
{
    ::unsetenv(name.c_str());
}

bool UnderWine() { return false; }
