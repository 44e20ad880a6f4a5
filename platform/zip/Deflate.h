#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Raw deflate at zlib's level 6, as `zip -6` makes it, of one piece of an
// entry on a fresh stream. A piece that does not end its entry ends with a
// full flush: it ends on a byte boundary and the next piece inflates without
// it, from its own offset. Pieces so made, in order, are one deflate stream.
std::string DeflatePiece(const char* data, size_t count, bool last);

// The CRC-32 of zip, continued from `crc` (0 to start).
uint32_t Crc32(uint32_t crc, const char* data, size_t count);

} // namespace platform
