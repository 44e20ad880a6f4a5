/*
 * Words a shortage of disk space in megabytes and refuses a growth larger than what DiskFree
 * reports.
 */
#include "platform/framework/DiskSpace.h"
#include "platform/framework/Errors.h"

#include <cerrno>
#include <cstring>

namespace platform {

std::string NotEnoughSpace(uint64_t needed, uint64_t free)
{
    const uint64_t mb = uint64_t{1} << 20;
    // The remainder decides the rounding, so nothing is added to the byte count that could
    // overflow: 1048577 bytes give 1 + 1 = 2 MB.
    return "not enough disk space (needs " + std::to_string(needed / mb + (needed % mb != 0 ? 1 : 0)) + " MB, " +
           std::to_string(free / mb) + " MB free)";
}

void CheckGrowth(const std::string& fileName, int64_t size, int64_t growth)
{
    if (growth <= 0)
        return;
    const int64_t free = static_cast<int64_t>(DiskFree(fileName));
    if (growth > free)
        throw EDiskFull("Cannot set the size of \"" + fileName + "\" to " + std::to_string(size) + " bytes. " +
                            std::strerror(ENOSPC),
                        growth, free);
}

} // namespace platform
