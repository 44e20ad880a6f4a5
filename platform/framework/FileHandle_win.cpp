/*
 * Closes an owned Windows handle and reports the outcome.
 */
#include "platform/framework/FileHandle.h"

#include <windows.h>

namespace platform {

int TFileHandle::Close()
{
    if (native_ == Invalid)
        return 0;
    const BOOL closed = ::CloseHandle(reinterpret_cast<HANDLE>(native_));
    // Cleared even on failure, so a second call returns 0.
    native_ = Invalid;
    return closed ? 0 : static_cast<int>(::GetLastError());
}

} // namespace platform
