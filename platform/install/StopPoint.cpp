/*
 * Ends the process at the call whose name equals an environment variable's value, letter case
 * included.
 */
#include "platform/install/StopPoint.h"
#include "platform/install/FileSystem.h"

#include <cstdlib>
#include <cstring>

namespace platform {

void StopPoint(const char* name)
{
    const char* stopAt = std::getenv("KALMOOR_TEST_STOP_AT");
    if (stopAt && std::strcmp(stopAt, name) == 0)
        KillThisProcess();
}

} // namespace platform
