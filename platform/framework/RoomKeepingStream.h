#pragma once
#include "platform/framework/Stream.h"

#include <cstdint>
#include <string>

namespace platform {

// Passes everything on to a file's stream, but keeps RoomMargin of its file
// system free (see KeepRoom): a size, or a write, that would leave less
// raises EDiskFull before anything changes. Free room that cannot be told
// raises EPlatformError (see DiskFree).
class TRoomKeepingStream : public TStreamFilter {
public:
    // `path` names a file or folder on the file system to keep room on.
    TRoomKeepingStream(TStream& target, std::string path) : TStreamFilter(target), path_(std::move(path)) {}

    // Raises EDiskFull with what the growth and the margin need and what is free.
    void SetSize(int64_t size) override;
    // Raises EDiskFull without a need, as the length to come is unknown here.
    void Write(const char* data, size_t count) override;

private:
    std::string path_;
};

} // namespace platform
