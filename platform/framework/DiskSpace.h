#pragma once
#include <cstdint>
#include <string>

namespace platform {

// Bytes an ordinary user may still write on the file system that holds the
// path. Raises EPlatformError with the system's reason when it cannot be told.
uint64_t DiskFree(const std::string& path);

// "not enough disk space (needs N MB, M MB free)", in whole megabytes (2^20
// bytes, as file managers count them): needed rounded up and free down, so
// that "needs" never looks as if it fitted into "free". A negative `needed`
// (not known) leaves out "needs N MB, ".
std::string NotEnoughSpace(int64_t needed, uint64_t free);

// What every write of the updater leaves free on its file system: room for
// the journal of an installation, its folders, and the writes of others
// meanwhile. A disk run full to the last byte breaks whatever else writes to
// it, the system and the player's other programs included.
constexpr uint64_t RoomMargin = uint64_t{1} << 20;

// Raises EDiskFull, before anything is written, when `bytes` more would leave
// less than RoomMargin free on the file system that holds `path`:
// 'Cannot write to "<path>": not enough disk space (...)'. Its Needed is
// bytes + RoomMargin when `bytes` is all that is to come, -1 otherwise; Free
// is what is free. Raises EPlatformError when the free space cannot be told.
void KeepRoom(const std::string& path, uint64_t bytes, bool allToCome = true);

} // namespace platform
