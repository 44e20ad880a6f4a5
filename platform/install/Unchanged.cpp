#include "platform/install/Unchanged.h"
#include "platform/install/FileSystem.h"
#include "platform/zip/EntryData.h"

#include <vector>

namespace platform {
namespace {

constexpr size_t ReadBlock = 256 * 1024;

} // namespace

std::optional<TInstalledFile> SameContent(const std::string& path, uint64_t size, uint32_t crc,
                                          const std::function<void()>& eachBlock)
{
    // A link inside the game folder is followed, as the installation follows it.
    TFileHandle file;
    TInstalledFile found;
    if (OpenForReading(path, file) != 0 || StampOf(file, found) != 0 || !found.Regular || found.Size != size)
        return std::nullopt;
    std::vector<char> block(ReadBlock);
    uint32_t sum = 0;
    uint64_t read = 0;
    for (;;) {
        const int64_t got = ReadAt(file, read, block.data(), block.size());
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        sum = Crc32(sum, block.data(), static_cast<size_t>(got));
        read += static_cast<uint64_t>(got);
        if (eachBlock)
            eachBlock();
    }
    if (read != size || sum != crc)
        return std::nullopt;
    return found;
}

bool StillUnchanged(const std::string& path, const TInstalledFile& found, std::optional<unsigned> entryMode)
{
    TInstalledFile now;
    return StampAt(path, now) == 0 && now == found && (!entryMode || !HasModes || *entryMode == found.Mode);
}

} // namespace platform
