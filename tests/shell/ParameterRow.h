#pragma once
#include <ostream>
#include <string>
#include <vector>

// Parameters handed to ShellExecute, and the arguments the started program
// must see: the rows of each system's table.
struct ParameterRow {
    const char* what;
    const char* parameters;
    std::vector<std::string> arguments;
};

inline void PrintTo(const ParameterRow& row, std::ostream* out)
{
    *out << row.what;
}
