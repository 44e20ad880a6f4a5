#include "platform/framework/RoomKeepingStream.h"
#include "platform/framework/DiskSpace.h"
#include "platform/framework/Errors.h"

namespace platform {

namespace {

int64_t Free(const std::string& path)
{
    const uint64_t free = DiskFree(path);
    return free > INT64_MAX ? INT64_MAX : static_cast<int64_t>(free);
}

} // namespace

void TRoomKeepingStream::SetSize(int64_t size)
{
    const int64_t growth = size - target_.Size();
    if (growth > 0) {
        const int64_t free = Free(path_);
        if (growth > free - Margin)
            throw EDiskFull("Not enough disk space for " + std::to_string(size) + " bytes in \"" + path_ + "\"",
                            growth + Margin, free);
    }
    target_.SetSize(size);
}

void TRoomKeepingStream::Write(const char* data, size_t count)
{
    // Bytes written over bytes already there, or into room a declared length
    // had set aside, still take blocks of a sparse file: every write is checked.
    const int64_t free = Free(path_);
    if (static_cast<int64_t>(count) > free - Margin)
        throw EDiskFull("Not enough disk space left in \"" + path_ + "\"", -1, free);
    target_.Write(data, count);
}

} // namespace platform
