#pragma once
#include <string>

namespace platform {

// Owns an open file or folder; closed when it goes.
class TFileHandle {
public:
    TFileHandle() = default;
    explicit TFileHandle(int fd) : fd_(fd) {}
    ~TFileHandle();
    TFileHandle(TFileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    TFileHandle& operator=(TFileHandle&& other) noexcept;

    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Opens a folder for syncing or locking; raises EZipError naming it.
TFileHandle OpenFolder(const std::string& path);

// The syncs wait for the disk on a thread of their own while this one keeps
// dispatching events: with other programs writing, one can take seconds, and
// the window must keep painting and the heartbeat keep its beat meanwhile.
// Puts the folder's entries (names made, renamed or removed in it) on disk.
void SyncFolder(const std::string& path);
// Puts a file's bytes on disk; raises EZipError naming the shown path.
void SyncFile(int fd, const std::string& shownPath);
// Puts everything written to the file system of the open file or folder on
// disk; raises EZipError naming the shown path.
void SyncFileSystem(int fd, const std::string& shownPath);
// Removes a file, ignoring failure. Freeing the blocks of a large one takes
// a while, on a thread of its own as the syncs do.
void RemoveFileDispatching(const std::string& path);
// Takes an exclusive lock on the open file or folder: waiting for it, or
// returning false at once when another process holds it.
bool Lock(const TFileHandle& handle, bool wait);

// For the kill tests: when KALMOOR_TEST_STOP_AT names this point, the process
// kills itself here, as a crash or a power cut would end it. Unset, it does nothing.
void StopPoint(const char* name);

} // namespace platform
