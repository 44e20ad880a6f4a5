#pragma once
#include "platform/zip/ZipArchive.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

// Reads `count` bytes of the archive from `offset` on; false when it cannot.
using TReadAt = std::function<bool(uint64_t offset, char* data, size_t count)>;

// Whether the archive of `size` bytes ends in a central directory listing
// exactly `listed` (names as stored, sizes and CRCs, in order), filling the
// size it declares, after an end record whose comment reaches the end of the
// file; and whether each entry's local header lies before that directory and
// agrees with its record as the zip format allows: the same name, method and
// time, the same CRC and sizes, but for those a header followed by a data
// descriptor leaves 0. The version needed to extract is not compared: a
// header holding a zip64 field needs a higher one than its record without it.
bool LocalHeadersAgree(const TReadAt& read, uint64_t size, const std::vector<TDeclaredEntry>& listed);

} // namespace platform
