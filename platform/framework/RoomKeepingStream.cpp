#include "platform/framework/RoomKeepingStream.h"
#include "platform/framework/DiskSpace.h"

namespace platform {

void TRoomKeepingStream::SetSize(int64_t size)
{
    if (const int64_t growth = size - target_.Size(); growth > 0)
        KeepRoom(path_, static_cast<uint64_t>(growth));
    target_.SetSize(size);
}

void TRoomKeepingStream::Write(const char* data, size_t count)
{
    // Bytes written over bytes already there, or into room a declared length
    // had set aside, still take blocks of a sparse file: every write is checked.
    KeepRoom(path_, count, false);
    target_.Write(data, count);
}

} // namespace platform
