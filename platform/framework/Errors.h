#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform {

// The failures the platform layers report cross into the program as these,
// with the underlying library's or the system's own message where there is
// one. Out of memory, or without a thread to be had, the standard library's
// std::bad_alloc or std::system_error pass through instead.
class EPlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// File create/open failures, worded like the framework's own messages.
class EFileError : public EPlatformError {
public:
    using EPlatformError::EPlatformError;
};

// A write or a size change refused for want of room on the file system.
// Needed and Free are set when the refusal came before writing (a size the
// file system cannot hold); Free alone when a write would have left too little
// room; both are -1 when the file system itself ran full.
class EDiskFull : public EPlatformError {
public:
    explicit EDiskFull(const std::string& message, int64_t needed = -1, int64_t free = -1)
        : EPlatformError(message), Needed(needed), Free(free)
    {
    }
    int64_t Needed;
    int64_t Free;
};

} // namespace platform
