#include "platform/install/Locks.h"
#include "platform/zip/ZipError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>

namespace platform {

TFileHandle OpenFolder(const std::string& path)
{
    TFileHandle folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        throw EZipError("Cannot open the folder \"" + path + "\": " + std::strerror(errno));
    return folder;
}

bool Lock(const TFileHandle& handle, bool wait)
{
    int result;
    do
        result = ::flock(handle.Get(), LOCK_EX | (wait ? 0 : LOCK_NB));
    while (result != 0 && errno == EINTR);
    return result == 0;
}

} // namespace platform
