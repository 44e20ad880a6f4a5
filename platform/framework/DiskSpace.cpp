#include "platform/framework/DiskSpace.h"

namespace platform {

std::string NotEnoughSpace(uint64_t needed, uint64_t free)
{
    const uint64_t mb = uint64_t{1} << 20;
    return "not enough disk space (needs " + std::to_string(needed / mb + (needed % mb != 0 ? 1 : 0)) + " MB, " +
           std::to_string(free / mb) + " MB free)";
}

} // namespace platform
