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

} // namespace platform
