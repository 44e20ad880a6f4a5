#pragma once
#include "platform/install/FileSystem.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// An installed file found to hold an entry's bytes already, compared byte by
// byte: such a file is left as it is, neither staged nor moved.
using TInstalledFile = TFileStamp;

// Compares an entry's bytes, piece by piece as they are inflated, with the
// installed file at `path`, reading it a block at a time on the calling
// thread: a changed file is mostly told from the entry by its first bytes, and
// is then read no further.
class TInstalledComparison {
public:
    // Compares nothing (Same() is false) when the file cannot be opened or is
    // not a regular file of `size` bytes. A link is followed, as the
    // installation follows it.
    TInstalledComparison(const std::string& path, uint64_t size);
    TInstalledComparison(const TInstalledComparison&) = delete;
    TInstalledComparison& operator=(const TInstalledComparison&) = delete;

    // Whether every byte taken so far equals the file's at the same offset.
    bool Same() const { return same_; }
    // Takes the entry's next bytes; once they differ from the file's, or the
    // file cannot be read, Same() stays false and nothing more is read.
    void Take(const char* data, size_t count);
    // The file as it was when opened, when it held every byte taken and `size`
    // bytes were taken; none otherwise.
    std::optional<TInstalledFile> Found() const;
    // Hands the file's first `count` bytes to `out`, a block at a time, with
    // their CRC-32 in `crc`: false when it cannot read them all, as for a
    // file that was never compared.
    bool Copy(uint64_t count, const std::function<void(const char*, size_t)>& out, uint32_t& crc);

private:
    TFileHandle file_;
    TInstalledFile found_;
    bool same_ = false;
    uint64_t taken_ = 0;
    std::vector<char> block_;
    // The block holds the file's bytes from blockStart_ on, blockFilled_ of them.
    uint64_t blockStart_ = 0;
    size_t blockFilled_ = 0;
};

// Whether the file at `path` is still the one found, untouched since, and
// would keep its permissions: an entry that carries other ones changes the
// file, where files have permissions.
bool StillUnchanged(const std::string& path, const TInstalledFile& found, std::optional<unsigned> entryMode);

} // namespace platform
