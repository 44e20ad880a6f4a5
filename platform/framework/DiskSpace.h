#pragma once
#include <cstdint>
#include <string>

namespace platform {

// Bytes an ordinary user may still write on the file system that holds the
// path. Raises EPlatformError with the system's reason when it cannot be told.
uint64_t DiskFree(const std::string& path);

} // namespace platform
