#pragma once
#include "platform/framework/Stream.h"

#include <cstdint>
#include <string>

namespace platform {

// Passes everything on to a file's stream, but keeps a margin of its file
// system free: a size, or a write, that would leave less raises EDiskFull
// before anything changes. A disk run full to the last byte breaks whatever
// else writes to it, the system and the player's other programs included.
// Free room that cannot be told raises EPlatformError (see DiskFree).
class TRoomKeepingStream : public TStreamFilter {
public:
    // Room for the journal of an installation, its folders, and the writes of others meanwhile.
    static constexpr int64_t Margin = 1 << 20;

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
