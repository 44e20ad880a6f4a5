#pragma once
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

} // namespace platform
