#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform {

// Every failure a platform layer reports crosses into the program as one of
// these, carrying the underlying library's own message.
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
