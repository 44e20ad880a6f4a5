/*
 * Closes an owned descriptor once and reports the outcome.
 */
#include "platform/framework/FileHandle.h"

#include <cerrno>
#include <unistd.h>

namespace platform {

int TFileHandle::Close()
{
    if (native_ == Invalid)
        return 0;
    const int result = ::close(static_cast<int>(native_));
    // Cleared even on failure, so the destructor won't close again.
    native_ = Invalid;
    return result == 0 ? 0 : errno;
}

} // namespace platform
