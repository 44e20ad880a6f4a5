/*
 * Makes a private folder for an update, hands out numbered names inside it, and writes files there
 * through raw descriptors. What the folder's constructor creates its destructor deletes, unless
 * told to keep it. Failing system calls become an EZipError with the errno text. A file's writer
 * has to call Close(), since the destructor drops a late error.
 */
#include "platform/zip/Staging.h"
#include "platform/framework/ShownPath.h"
#include "platform/zip/ZipError.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace platform {

TStagingFolder::TStagingFolder(const std::string& baseDir)
{
    std::string pattern = baseDir + "/.kalmoor-update-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw EZipError("Cannot create a folder in \"" + ShownPath(baseDir) + "\": " + std::strerror(errno));
    path_ = pattern;
}

TStagingFolder::~TStagingFolder()
{
    std::error_code ignored;
    if (!keep_)
        std::filesystem::remove_all(path_, ignored);
}

std::string TStagingFolder::NewName()
{
    return path_ + "/" + std::to_string(next_++);
}

TStagedFile::TStagedFile(const std::string& path, const std::string& entryName) : entryName_(entryName)
{
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0)
        Fail(errno);
}

TStagedFile::~TStagedFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void TStagedFile::Write(const char* data, size_t count)
{
    while (count > 0) {
        const ssize_t written = ::write(fd_, data, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            Fail(errno);
        // write() may take less than offered: after 4096 of 10000 bytes the next round offers the
        // other 5904.
        data += written;
        count -= static_cast<size_t>(written);
    }
}

void TStagedFile::Close()
{
    const int result = ::close(fd_);
    // Cleared before Fail() can throw, or the destructor would close the descriptor again.
    fd_ = -1;
    if (result != 0)
        Fail(errno);
}

void TStagedFile::Fail(int error) const
{
    throw EZipError("entry \"" + ShownPath(entryName_) + "\": " + std::strerror(error));
}

} // namespace platform
