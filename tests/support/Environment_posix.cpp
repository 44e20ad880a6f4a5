/*
 * Changes environment variables through the C library, and finds out whether this process has a
 * file open from the links in /proc/self/fd.
 */
#include "tests/support/Environment.h"

#include <cstdlib>
#include <filesystem>

void SetVariable(const std::string& name, const std::string& value)
{
    ::setenv(name.c_str(), value.c_str(), 1);
}

void RemoveVariable(const std::string& name)
{
    ::unsetenv(name.c_str());
}

bool UnderWine() { return false; }

bool HeldOpen(const std::string& path)
{
    std::error_code error;
    // Those links give resolved paths, so the path asked for is resolved before comparing.
    const auto wanted = std::filesystem::canonical(path, error);
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code gone;
        if (!error && std::filesystem::read_symlink(fd.path(), gone) == wanted)
            return true;
    }
    return false;
}
