/*
 * Refuses a write that would eat into the reserved margin and words the message for it, with the
 * free space supplied by DiskFree.
 */
#include "platform/framework/DiskSpace.h"
#include "platform/framework/Errors.h"
#include "platform/framework/ShownPath.h"

#include <cstdint>

namespace platform {

std::string NotEnoughSpace(int64_t needed, uint64_t free)
{
    const uint64_t mb = uint64_t{1} << 20;
    const uint64_t need = needed < 0 ? 0 : static_cast<uint64_t>(needed);
    return "not enough disk space (" +
           (needed < 0 ? std::string() : "needs " + std::to_string(need / mb + (need % mb != 0 ? 1 : 0)) + " MB, ") +
           std::to_string(free / mb) + " MB free)";
}

void KeepRoom(const std::string& path, uint64_t bytes, bool allToCome)
{
    const uint64_t free = DiskFree(path);
    // Testing against the margin first keeps the unsigned subtraction from wrapping to a huge
    // value on a nearly full disk.
    if (free >= RoomMargin && free - RoomMargin >= bytes)
        return;
    // The exception carries signed numbers, so both are capped at INT64_MAX; the comparison
    // subtracts because bytes + RoomMargin could overflow.
    const uint64_t most = INT64_MAX;
    const int64_t needed = !allToCome                 ? -1
                           : bytes > most - RoomMargin ? INT64_MAX
                                                       : static_cast<int64_t>(bytes + RoomMargin);
    throw EDiskFull(PathMessage("Cannot write to", path, NotEnoughSpace(needed, free)), needed,
                    free > most ? INT64_MAX : static_cast<int64_t>(free));
}

} // namespace platform
