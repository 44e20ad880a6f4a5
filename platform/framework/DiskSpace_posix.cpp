#include "platform/framework/DiskSpace.h"
#include "platform/framework/Errors.h"
#include "platform/framework/ShownPath.h"

#include <cerrno>
#include <cstring>
#include <sys/statvfs.h>

namespace platform {

uint64_t DiskFree(const std::string& path)
{
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0)
        throw EPlatformError(PathMessage("Cannot tell the free space of", path, std::strerror(errno)));
    // Blocks kept for root do not count: the game is not updated as root.
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

} // namespace platform
