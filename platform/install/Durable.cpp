/*
 * Wraps Linux descriptors, syncs, locks and file removal for code that must survive a kill. Slow
 * disk calls run through one helper that keeps events dispatched and brings back the errno value,
 * which the syncs turn into an EZipError; removal ignores it. A handle owns its descriptor, while
 * the sync functions only borrow one, so the owner must outlive the call.
 */
#include "platform/install/Durable.h"
#include "platform/framework/Dispatch.h"
#include "platform/zip/ZipError.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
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

TFileHandle::~TFileHandle()
{
    if (fd_ >= 0)
        ::close(fd_);
}

TFileHandle& TFileHandle::operator=(TFileHandle&& other) noexcept
{
    // Without this test, assigning a handle to itself would close the descriptor it is meant to
    // keep.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

TFileHandle OpenFolder(const std::string& path)
{
    TFileHandle folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        throw EZipError("Cannot open the folder \"" + path + "\": " + std::strerror(errno));
    return folder;
}

void SyncFolder(const std::string& path)
{
    // The temporary handle lives until the end of this statement, so the descriptor stays open for
    // the whole sync.
    SyncFile(OpenFolder(path).Get(), path);
}

void SyncFile(int fd, const std::string& shownPath)
{
    // errno belongs to each thread, so it is read inside the call, on the thread where fsync
    // failed.
    if (const int error = ErrorWhileDispatching([fd] { return ::fsync(fd) == 0 ? 0 : errno; }))
        throw EZipError("Cannot write \"" + shownPath + "\" to disk: " + std::strerror(error));
}

void SyncFileSystem(int fd, const std::string& shownPath)
{
    if (const int error = ErrorWhileDispatching([fd] { return ::syncfs(fd) == 0 ? 0 : errno; }))
        throw EZipError("Cannot write the new files to disk in \"" + shownPath + "\": " + std::strerror(error));
}

void RemoveFileDispatching(const std::string& path)
{
    WhileDispatching([&path] { ::unlink(path.c_str()); });
}

bool Lock(const TFileHandle& handle, bool wait)
{
    int result;
    // A signal can interrupt the wait, which says nothing about the lock, so the call is repeated.
    do
        result = ::flock(handle.Get(), LOCK_EX | (wait ? 0 : LOCK_NB));
    while (result != 0 && errno == EINTR);
    return result == 0;
}

void StopPoint(const char* name)
{
    const char* stopAt = std::getenv("KALMOOR_TEST_STOP_AT");
    if (stopAt && std::strcmp(stopAt, name) == 0)
        std::raise(SIGKILL);
}

} // namespace platform
