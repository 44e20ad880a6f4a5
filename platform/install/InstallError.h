#pragma once
#include "platform/framework/Errors.h"

namespace platform {

// A step of installing failed: a folder, a lock, the journal, a download's
// notes, the disk's room or the recovery of an earlier run. What an archive
// holds that cannot be read or installed raises EZipError instead.
class EInstallError : public EPlatformError {
public:
    using EPlatformError::EPlatformError;
};

// The installation stopped because another program held a file it had to
// move, and undid what it had done: nothing is wrong with the archive, and
// it may well go through once that program lets go.
class EFileHeld : public EInstallError {
public:
    using EInstallError::EInstallError;
};

} // namespace platform
