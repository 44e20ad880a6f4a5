#include "platform/install/FileSystem.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

int Fd(const TFileHandle& handle) { return static_cast<int>(handle.Native()); }

// The argument is evaluated first, so errno still belongs to the call that produced it.
int ErrorOf(bool done) { return done ? 0 : errno; }

int Opened(int fd, TFileHandle& file)
{
    file = TFileHandle(fd);
    return ErrorOf(fd >= 0);
}

// A signal can interrupt the wait, which is no refusal, so EINTR tries again. Without wait, a lock
// held elsewhere fails at once.
bool TakeLock(int fd, bool wait)
{
    int result;
    do
        result = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    while (result != 0 && errno == EINTR);
    return result == 0;
}

TFileHandle TryLock(const std::string& path, int flags)
{
    // Non-blocking, so a named pipe does not wait for a writer.
    TFileHandle handle(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags));
    if (handle && !TakeLock(Fd(handle), false))
        return {};
    return handle;
}

void StampFrom(const struct stat& st, TFileStamp& stamp)
{
    stamp.Regular = S_ISREG(st.st_mode);
    stamp.Volume = st.st_dev;
    stamp.Id = st.st_ino;
    stamp.Size = static_cast<std::uint64_t>(st.st_size);
    // Seconds and nanoseconds join into one number: 3 s and 5 ns give 3000000005.
    stamp.Modified = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    stamp.Changed = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
    stamp.Mode = st.st_mode & 0777;
}

} // namespace

std::string SystemMessage(int error) { return std::strerror(error); }

bool IsMissing(int error) { return error == ENOENT; }

// POSIX lets rmdir report a folder with content by either code.
bool IsNotEmpty(int error) { return error == ENOTEMPTY || error == EEXIST; }

const bool HasModes = true;

const int MissingError = ENOENT;

// An open file can still be renamed or removed here, so no error means "in use".
bool IsInUse(int) { return false; }

bool IsAccessDenied(int error) { return error == EACCES || error == EPERM || error == EROFS; }

std::string HoldersOf(const std::string&) { return {}; }

int StampOf(const TFileHandle& file, TFileStamp& stamp)
{
    struct stat st {};
    if (::fstat(Fd(file), &st) != 0)
        return errno;
    StampFrom(st, stamp);
    return 0;
}

int LinkCountOf(const TFileHandle& file, std::uint64_t& links)
{
    struct stat st {};
    if (::fstat(Fd(file), &st) != 0)
        return errno;
    links = st.st_nlink;
    return 0;
}

int StampAt(const std::string& path, TFileStamp& stamp)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    StampFrom(st, stamp);
    return 0;
}

int Inspect(const std::string& path, bool follow, TFileInfo& info)
{
    struct stat st {};
    info = {};
    // A missing path is an answer, not a failure: the result is 0 and info keeps its default
    // values.
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
        return IsMissing(errno) ? 0 : errno;
    info.Kind = S_ISREG(st.st_mode) ? TFileKind::File : S_ISDIR(st.st_mode) ? TFileKind::Folder : TFileKind::Other;
    info.Mode = st.st_mode & 07777;
    info.Volume = st.st_dev;
    return 0;
}

int MakeFolder(const std::string& path) { return ErrorOf(::mkdir(path.c_str(), 0755) == 0); }

int MakeUniqueFolder(std::string& path)
{
    // mkdtemp fills in the six X in place, so path must be a prefix; it changes only on success.
    std::string pattern = path + "XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return errno;
    path = pattern;
    return 0;
}

// The leading dot hides it already.
int HideFolder(const std::string&) { return 0; }

int RemoveFolder(const std::string& path) { return ErrorOf(::rmdir(path.c_str()) == 0); }

int RemoveFile(const std::string& path) { return ErrorOf(::unlink(path.c_str()) == 0); }

int RemoveTree(const std::string& path)
{
    // Linux's remove_all looks at each name without following it.
    std::error_code error;
    std::filesystem::remove_all(path, error);
    return error.value();
}

int MovePath(const std::string& from, const std::string& to)
{
    return ErrorOf(std::rename(from.c_str(), to.c_str()) == 0);
}

int SetMode(const std::string& path, unsigned mode) { return ErrorOf(::chmod(path.c_str(), mode) == 0); }

int CreateNewFile(const std::string& path, TFileHandle& file)
{
    // O_EXCL fails on an existing name, even a dangling link, so nothing is overwritten.
    return Opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600), file);
}

int OpenForAppending(const std::string& path, bool create, TFileHandle& file)
{
    return Opened(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0), 0600), file);
}

int OpenForReading(const std::string& path, TFileHandle& file)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
    constexpr int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
#ifdef O_NOATIME
    // Only the file's owner may leave its access time alone.
    if (const int error = Opened(::open(path.c_str(), flags | O_NOATIME), file); error != EPERM)
        return error;
#endif
    return Opened(::open(path.c_str(), flags), file);
}

int OpenForReadingNoFollow(const std::string& path, TFileHandle& file)
{
    return Opened(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC), file);
}

int OpenForChanging(const std::string& path, TFileHandle& file)
{
    return Opened(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC), file);
}

int CutFile(const TFileHandle& file, std::uint64_t length)
{
    return ErrorOf(::ftruncate(Fd(file), static_cast<off_t>(length)) == 0);
}

int WriteAll(const TFileHandle& file, const char* data, size_t count)
{
    // A write may take only part: after 4 of 10 bytes, the next pass sends the remaining 6 from
    // data + 4.
    while (count > 0) {
        const ssize_t written = ::write(Fd(file), data, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        data += written;
        count -= static_cast<size_t>(written);
    }
    return 0;
}

// pread leaves the file position alone. Fewer bytes than asked may come back, and 0 means the end
// of the file.
std::int64_t ReadAt(const TFileHandle& file, std::uint64_t offset, char* data, size_t count)
{
    for (;;) {
        const ssize_t got = ::pread(Fd(file), data, count, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

// Only starts the writing and ignores the result; FlushFile is still needed to know the data is on
// disk.
void StartWriteback(const TFileHandle& file)
{
#ifdef __linux__
    ::sync_file_range(Fd(file), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)file;
#endif
}

int FlushFile(const TFileHandle& file) { return ErrorOf(::fsync(Fd(file)) == 0); }

int FlushFolder(const std::string& path)
{
    TFileHandle folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return errno;
    return FlushFile(folder);
}

int FlushFileAt(const std::string& path)
{
    TFileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file)
        return errno;
    return FlushFile(file);
}

int LockFolder(const std::string& path, TFileHandle& lock)
{
    if (const int error = Opened(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), lock))
        return error;
    return ErrorOf(TakeLock(Fd(lock), true));
}

TFileHandle TryLockFolder(const std::string& path) { return TryLock(path, O_DIRECTORY); }

TFileHandle TryLockFile(const std::string& path) { return TryLock(path, 0); }

// Closing the handle releases the flock, so no explicit unlock is needed.
TScanLock::~TScanLock() = default;

int TScanLock::Take(const std::string& folder) { return LockFolder(folder, handle_); }

void KillThisProcess()
{
    // SIGKILL cannot be caught, so no handlers or destructors run. 137 is 128 + 9, the shell's
    // code for that signal.
    std::raise(SIGKILL);
    std::_Exit(137);
}

} // namespace platform
