#include "platform/install/Unchanged.h"
#include "platform/framework/FileHandle.h"
#include "platform/zip/EntryData.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

constexpr size_t ReadBlock = 256 * 1024;

TInstalledFile Described(const struct stat& st)
{
    return {static_cast<uint64_t>(st.st_dev),
            static_cast<uint64_t>(st.st_ino),
            static_cast<uint64_t>(st.st_size),
            st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
            st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec,
            static_cast<unsigned>(st.st_mode & 0777)};
}

bool operator==(const TInstalledFile& a, const TInstalledFile& b)
{
    return a.Device == b.Device && a.Inode == b.Inode && a.Size == b.Size && a.Modified == b.Modified &&
           a.Changed == b.Changed && a.Mode == b.Mode;
}

} // namespace

std::optional<TInstalledFile> SameContent(const std::string& path, uint64_t size, uint32_t crc)
{
    // A link inside the game folder is followed, as the installation follows it.
    // Reading leaves the access time alone where the system lets it.
    TFileHandle file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOATIME));
    if (!file && errno == EPERM)
        file = TFileHandle(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!file || ::fstat(file.Native(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != size)
        return std::nullopt;
    std::vector<char> block(ReadBlock);
    uint32_t found = 0;
    uint64_t read = 0;
    for (;;) {
        const ssize_t got = ::read(file.Native(), block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        found = Crc32(found, block.data(), static_cast<size_t>(got));
        read += static_cast<uint64_t>(got);
    }
    if (read != size || found != crc)
        return std::nullopt;
    return Described(st);
}

bool StillUnchanged(const std::string& path, const TInstalledFile& found, std::optional<unsigned> entryMode)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && Described(st) == found && (!entryMode || *entryMode == found.Mode);
}

} // namespace platform
