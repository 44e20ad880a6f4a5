#include "platform/framework/FileStream.h"
#include "platform/framework/DiskSpace.h"
#include "platform/framework/Errors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Changes a file's size, unless it has that size already: on ext4, cutting a
// file to zero makes its closing wait until every byte written since is on disk.
bool Resize(int fd, int64_t size)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    return st.st_size == size || ::ftruncate(fd, size) == 0;
}

std::string SystemMessage(int error)
{
    // A non-blocking flock reports a lock held elsewhere with this code, whose own text would not
    // say that the file is in use.
    if (error == EWOULDBLOCK)
        return kFileInUse;
    return std::strerror(error);
}

// Removes what stands at the name but a folder or a file another stream
// holds, whose errors it returns.
int ClearName(const std::string& fileName)
{
    struct stat st {};
    if (::lstat(fileName.c_str(), &st) != 0)
        return 0;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (S_ISREG(st.st_mode)) {
        const int fd = ::open(fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0)
            ::close(fd);
        if (held)
            return EWOULDBLOCK;
    }
    return ::unlink(fileName.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

} // namespace

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : fileName_(fileName)
{
    const bool fresh = mode == TFileMode::fmCreateNew;
    const bool create = mode == TFileMode::fmCreate || fresh;
    const int access = fresh    ? O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW
                       : create ? O_RDWR | O_CREAT
                       : mode == TFileMode::fmOpenReadWrite ? O_RDWR
                                                            : O_RDONLY;
    const int cleared = fresh ? ClearName(fileName) : 0;
    // Non-blocking, so a named pipe does not wait for a writer before it is refused.
    fd_ = cleared ? -1 : ::open(fileName.c_str(), access | O_CLOEXEC | O_NONBLOCK, 0644);
    if (cleared)
        errno = cleared;
    struct stat st {};
    std::string failure;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        failure = SystemMessage(errno);
    else if (!S_ISREG(st.st_mode))
        failure = "Not a regular file";
    // Take the lock before emptying, so a file held by someone else keeps its bytes.
    else if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 || (create && !Resize(fd_, 0)))
        failure = SystemMessage(errno);
    if (!failure.empty()) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        throw EFileError((create ? "Cannot create file \"" : "Cannot open file \"") + fileName + "\". " + failure);
    }
}

TFileStream::~TFileStream()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int64_t TFileStream::Size() const
{
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        throw EPlatformError("Cannot read the size of \"" + fileName_ + "\". " + std::strerror(errno));
    return st.st_size;
}

void TFileStream::SetSize(int64_t size)
{
    if (const int64_t growth = size - Size(); growth > 0)
        KeepRoom(fileName_, static_cast<uint64_t>(growth));
    if (!Resize(fd_, size))
        throw EPlatformError("Cannot set the size of \"" + fileName_ + "\". " + std::strerror(errno));
    if (position_ > size)
        position_ = size;
}

void TFileStream::Write(const char* data, size_t count)
{
    while (count > 0) {
        const ssize_t written = ::pwrite(fd_, data, count, position_);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == ENOSPC || errno == EDQUOT))
            throw EDiskFull("Stream write error on \"" + fileName_ + "\". " + std::strerror(errno));
        if (written <= 0)
            throw EPlatformError("Stream write error on \"" + fileName_ + "\". " + std::strerror(errno));
        // A write may take only part of the bytes: if 4 of 10 go in at position 100, the loop goes
        // on with 6 at 104.
        data += written;
        count -= static_cast<size_t>(written);
        position_ += written;
    }
}

size_t TFileStream::Read(char* data, size_t count)
{
    size_t total = 0;
    while (total < count) {
        const ssize_t got = ::pread(fd_, data + total, count - total, position_);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw EPlatformError("Stream read error on \"" + fileName_ + "\". " + std::strerror(errno));
        // At the end of the file the count comes back short, or 0, and that is no error.
        if (got == 0)
            break;
        total += static_cast<size_t>(got);
        position_ += got;
    }
    return total;
}

bool FileExists(const std::string& fileName)
{
    struct stat st {};
    return ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DeleteFile(const std::string& fileName)
{
    return ::unlink(fileName.c_str()) == 0;
}

std::string ExtractFilePath(const std::string& fileName)
{
    const auto separator = fileName.rfind('/');
    // "a/b.txt" gives "a/", and a bare "b.txt" gives an empty string.
    return separator == std::string::npos ? std::string() : fileName.substr(0, separator + 1);
}

} // namespace platform
