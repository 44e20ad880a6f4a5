#pragma once
#include "platform/framework/Errors.h"

namespace platform {

class EZipError : public EPlatformError {
public:
    using EPlatformError::EPlatformError;
};

// The installation stopped because another program held a file it had to
// move, and undid what it had done: nothing is wrong with the archive, and
// it may well go through once that program lets go.
class EFileHeld : public EZipError {
public:
    using EZipError::EZipError;
};

} // namespace platform
