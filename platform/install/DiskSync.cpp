#include "platform/install/DiskSync.h"
#include "platform/framework/Dispatch.h"
#include "platform/install/Locks.h"
#include "platform/zip/ZipError.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <unistd.h>

namespace platform {
namespace {

// Runs the call, which returns 0 or an errno value, while events are dispatched.
int ErrorWhileDispatching(const std::function<int()>& call)
{
    int error = 0;
    WhileDispatching([&] { error = call(); });
    return error;
}

} // namespace

void SyncFolder(const std::string& path)
{
    SyncFile(OpenFolder(path).Get(), path);
}

void SyncFile(int fd, const std::string& shownPath)
{
    if (const int error = ErrorWhileDispatching([fd] { return ::fsync(fd) == 0 ? 0 : errno; }))
        throw EZipError("Cannot write \"" + shownPath + "\" to disk: " + std::strerror(error));
}

void SyncFileSystem(int fd, const std::string& shownPath)
{
    if (const int error = ErrorWhileDispatching([fd] { return ::syncfs(fd) == 0 ? 0 : errno; }))
        throw EZipError("Cannot write the new files to disk in \"" + shownPath + "\": " + std::strerror(error));
}

} // namespace platform
