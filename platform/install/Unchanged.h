#pragma once
#include "platform/install/FileSystem.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// An installed file found to hold an entry's bytes already (the same size
// and CRC-32): such a file is left as it is, neither staged nor moved.
using TInstalledFile = TFileStamp;

// The installed file at `path` when it is a regular file of `size` bytes
// whose CRC-32 is `crc`; none otherwise, or when it cannot be read. Reads the
// whole file on the calling thread, calling `eachBlock` (when given) after
// every block read: the window's thread dispatches events there, since a game
// file may take seconds to read.
std::optional<TInstalledFile> SameContent(const std::string& path, uint64_t size, uint32_t crc,
                                          const std::function<void()>& eachBlock = {});

// Whether the file at `path` is still the one found, untouched since, and
// would keep its permissions: an entry that carries other ones changes the
// file, where files have permissions.
bool StillUnchanged(const std::string& path, const TInstalledFile& found, std::optional<unsigned> entryMode);

} // namespace platform
