#pragma once
#include <cstdint>
#include <string>

namespace platform {

// Bytes an ordinary user may still write on the file system that holds the
// path. Raises EPlatformError with the system's reason when it cannot be told.
uint64_t DiskFree(const std::string& path);

// "not enough disk space (needs N MB, M MB free)", in whole megabytes (2^20
// bytes, as file managers count them): needed rounded up and free down, so
// that "needs" never looks as if it fitted into "free".
std::string NotEnoughSpace(uint64_t needed, uint64_t free);

// Raises EDiskFull when growing the file to `size` bytes, `growth` more than
// it holds, would take more than its file system has free: a sparse file
// takes its blocks only as they are written, so such a size would be accepted
// and fail much later. Raises EPlatformError when the free space cannot be told.
void CheckGrowth(const std::string& fileName, int64_t size, int64_t growth);

} // namespace platform
