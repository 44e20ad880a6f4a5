#include "platform/install/Staging.h"
#include "platform/framework/Dispatch.h"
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
    // Holding the game folder's lock while the new folder is made and locked
    // keeps a recovery from finding it in between, unlocked.
    const TFileHandle base = OpenFolder(baseDir);
    Lock(base, true);
    std::string pattern = baseDir + "/" + NamePrefix + "XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw EZipError("Cannot create a folder in \"" + ShownPath(baseDir) + "\": " + std::strerror(errno));
    path_ = pattern;
    lock_ = OpenFolder(path_);
    Lock(lock_, true);
}

TStagingFolder::~TStagingFolder()
{
    if (!keep_)
        RemoveStagingFolder(path_);
}

std::string TStagingFolder::NewName()
{
    return path_ + "/" + std::to_string(next_++);
}

void TStagingFolder::Sync() const
{
    // One flush of the file system costs far less than one per file when an update has thousands.
    SyncFileSystem(lock_.Get(), path_);
}

bool RemoveStagingFolder(const std::string& path, bool dispatch) noexcept
{
    if (::unlink(TStagingFolder::JournalPathOf(path).c_str()) != 0 && errno != ENOENT)
        return false;
    StopPoint("cleanup");
    // The old copies of a large update take a while to remove on a busy disk:
    // the window and the heartbeat go on meanwhile.
    std::error_code ignored;
    for (std::filesystem::directory_iterator entry(path, ignored), end; entry != end; entry.increment(ignored)) {
        std::filesystem::remove_all(entry->path(), ignored);
        if (dispatch)
            ProcessMessagesPaced();
    }
    std::error_code error;
    std::filesystem::remove_all(path, error);
    return !error;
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
        data += written;
        count -= static_cast<size_t>(written);
    }
}

void TStagedFile::StartWriteback()
{
#ifdef __linux__
    ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

void TStagedFile::Close()
{
    const int result = ::close(fd_);
    fd_ = -1;
    if (result != 0)
        Fail(errno);
}

void TStagedFile::Fail(int error) const
{
    throw EZipError("entry \"" + ShownPath(entryName_) + "\": " + std::strerror(error));
}

} // namespace platform
