#pragma once
#include "platform/framework/ShownPath.h"

#include <algorithm>
#include <string>

// An expected path written with "/", as a message shows it on this system.
inline std::string WithSystemSeparators(std::string path)
{
    std::replace(path.begin(), path.end(), '/', platform::PathSeparator);
    return path;
}
