#pragma once
#include <string>

// Sets or removes a variable of this process's environment, which the
// program's own code and every program it starts then see.
void SetVariable(const std::string& name, const std::string& value);
void RemoveVariable(const std::string& name);

// Whether this Windows program runs under wine, whose TLS falls short of
// Windows' in ways the tests name where they skip.
bool UnderWine();

// Whether this process holds the file at `path` open, for tests that must see
// an event dispatched while a file is read.
bool HeldOpen(const std::string& path);
