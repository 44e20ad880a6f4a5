/*
 * Compares data arriving in pieces with an installed file, to find out whether the two are
 * identical. The constructor sets same_ only for a regular file of the expected size; Take clears
 * it for good at the first difference, and Found gives the file's stamp once every byte has
 * matched. Copy reads the same open file again from its start, and StillUnchanged later holds the
 * stamp against the path.
 */
#include "platform/install/Unchanged.h"
#include "platform/install/FileSystem.h"
#include "platform/zip/EntryData.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform {
namespace {

constexpr size_t ReadBlock = 256 * 1024;

} // namespace

TInstalledComparison::TInstalledComparison(const std::string& path, uint64_t size)
{
    same_ = OpenForReading(path, file_) == 0 && StampOf(file_, found_) == 0 && found_.Regular && found_.Size == size;
    if (same_)
        block_.resize(ReadBlock);
}

void TInstalledComparison::Take(const char* data, size_t count)
{
    while (same_ && count > 0) {
        // Equal to blockFilled_ once the block is used up: after a full first block, both are
        // 262144 and the next read starts there. Data running past the file's end finds no bytes
        // to read and counts as different.
        const uint64_t inBlock = taken_ - blockStart_;
        if (inBlock == blockFilled_) {
            const int64_t got = ReadAt(file_, taken_, block_.data(), block_.size());
            if (got <= 0) {
                same_ = false;
                return;
            }
            blockStart_ = taken_;
            blockFilled_ = static_cast<size_t>(got);
            continue;
        }
        const size_t length = static_cast<size_t>(std::min<uint64_t>(count, blockFilled_ - inBlock));
        if (std::memcmp(block_.data() + inBlock, data, length) != 0) {
            same_ = false;
            return;
        }
        taken_ += length;
        data += length;
        count -= length;
    }
}

std::optional<TInstalledFile> TInstalledComparison::Found() const
{
    if (!same_ || taken_ != found_.Size)
        return std::nullopt;
    return found_;
}

// Needs a file the constructor accepted, as block_ is empty otherwise. It overwrites block_
// without moving blockStart_, so Take must not follow. On false, out may already have received
// some bytes.
bool TInstalledComparison::Copy(uint64_t count, const std::function<void(const char*, size_t)>& out, uint32_t& crc)
{
    crc = 0;
    for (uint64_t at = 0; at < count;) {
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(block_.size(), count - at));
        const int64_t got = ReadAt(file_, at, block_.data(), wanted);
        if (got <= 0)
            return false;
        crc = Crc32(crc, block_.data(), static_cast<size_t>(got));
        out(block_.data(), static_cast<size_t>(got));
        at += static_cast<uint64_t>(got);
    }
    return true;
}

bool StillUnchanged(const std::string& path, const TInstalledFile& found, std::optional<unsigned> entryMode)
{
    TInstalledFile now;
    return StampAt(path, now) == 0 && now == found && (!entryMode || !HasModes || *entryMode == found.Mode);
}

} // namespace platform
