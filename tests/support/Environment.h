#pragma once
#include <string>

// Sets or removes a variable of this process's environment, which the
// program's own code and every program it starts then see.
void SetVariable(const std::string& name, const std::string& value);
void RemoveVariable(const std::string& name);
