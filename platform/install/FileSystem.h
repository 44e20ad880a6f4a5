#pragma once
#include "platform/framework/FileHandle.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

// The file-system calls of the installation, one file per system; what to do
// with them is decided by their callers. Paths are UTF-8 with "/" between
// folders; Windows gets them as UTF-16, long ones with the "\\?\" prefix.
// Calls that can fail return 0 or the system's error code, which
// SystemMessage puts into words.

// The system's words for an error code; Windows' sharing violations read as
// kFileInUse whatever the language of the system.
std::string SystemMessage(int error);
// The file, or a folder on its way, is not there.
bool IsMissing(int error);
// A folder could not be removed because something is still in it.
bool IsNotEmpty(int error);
// The error code of a path that is not there.
extern const int MissingError;
// Another program holds the file open so that it cannot be moved, replaced
// or removed now, but may let go of it in a moment. Never on Linux, where
// nothing does.
bool IsInUse(int error);
// Only others (an administrator) may create files there: the folder's
// permissions, or a read-only file system, forbid it.
bool IsAccessDenied(int error);
// The programs that hold the file open, as the system names them, joined by
// ", "; empty when it cannot tell (always on Linux, where nothing holds a file).
std::string HoldersOf(const std::string& path);

enum class TFileKind { Missing, File, Folder, Other };

struct TFileInfo {
    TFileKind Kind = TFileKind::Missing;
    // Permission bits; Windows has none and gives 0.
    unsigned Mode = 0;
    // The same number for two paths on one file system.
    std::uint64_t Volume = 0;
};

// What tells one state of a file from another: which file it is, its size,
// when its bytes and its entry last changed, and its permissions.
struct TFileStamp {
    bool Regular = false; // a file of bytes, not a folder, pipe or device
    std::uint64_t Volume = 0;
    std::uint64_t Id = 0; // the file's number on its volume
    std::uint64_t Size = 0;
    std::int64_t Modified = 0; // nanoseconds
    std::int64_t Changed = 0;  // nanoseconds; Windows counts renames and attributes in
    unsigned Mode = 0;         // read, write and run bits; Windows has none and gives 0

    bool operator==(const TFileStamp&) const = default;
};

int StampOf(const TFileHandle& file, TFileStamp& stamp);
// How many names (hard links) the open file has.
int LinkCountOf(const TFileHandle& file, std::uint64_t& links);
// The stamp of the file at the path, following a last symbolic link.
int StampAt(const std::string& path, TFileStamp& stamp);

// What is at the path, following a last symbolic link (or junction) or not.
// A missing path is no error: its kind is Missing.
int Inspect(const std::string& path, bool follow, TFileInfo& info);

int MakeFolder(const std::string& path);
// Makes a new folder whose name is the path's last part followed by a few
// characters of its own; path becomes its name.
int MakeUniqueFolder(std::string& path);
// Hides one of the updater's own folders from a listing where a leading dot
// hides nothing (Windows); elsewhere it does nothing.
int HideFolder(const std::string& path);
// Removes an empty folder.
int RemoveFolder(const std::string& path);
int RemoveFile(const std::string& path);
// Removes what is at the path: a folder with everything in it, anything else
// by its name alone. A symbolic link or junction, at the path or below it,
// goes itself, never what it points to. A missing path is no error.
int RemoveTree(const std::string& path);
// Gives a file a new name on its file system, replacing a file of that name.
// On Windows the move is on disk when it returns; a running program's file
// can be moved there, though not removed or written.
int MovePath(const std::string& from, const std::string& to);
// Sets the permission bits; Windows has none and does nothing.
int SetMode(const std::string& path, unsigned mode);
// Whether files carry permission bits: Linux's do, Windows' do not.
extern const bool HasModes;

// Creates a file that must not exist yet, for writing.
int CreateNewFile(const std::string& path, TFileHandle& file);
// Opens a file for writing at its end, creating it when asked (it must not exist then).
int OpenForAppending(const std::string& path, bool create, TFileHandle& file);
// Opens a file for reading while another handle of this program may write it.
// A pipe or a device opens without waiting for a writer; the access time is
// left alone where the system lets it.
int OpenForReading(const std::string& path, TFileHandle& file);
// The same, never through a last symbolic link: Linux refuses one, Windows
// opens the link itself. StampOf tells whether a regular file opened.
int OpenForReadingNoFollow(const std::string& path, TFileHandle& file);
// Opens a file for reading and writing anywhere in it, never through a last
// symbolic link: Linux refuses one, Windows opens the link itself.
int OpenForChanging(const std::string& path, TFileHandle& file);
// Cuts the open file to its first `length` bytes.
int CutFile(const TFileHandle& file, std::uint64_t length);
// Writes everything, at the end of a file opened for appending.
int WriteAll(const TFileHandle& file, const char* data, size_t count);
// Reads up to count bytes at the offset: how many, 0 at the end, -1 on a failure.
std::int64_t ReadAt(const TFileHandle& file, std::uint64_t offset, char* data, size_t count);
// Starts putting what was written on disk without waiting for it, where the
// system can (Linux); elsewhere it does nothing.
void StartWriteback(const TFileHandle& file);
// Puts the file's bytes on disk.
int FlushFile(const TFileHandle& file);
// Puts the folder's entries (names made, moved or removed in it) on disk.
// Windows has no such call and needs none: NTFS journals its entries, and
// MovePath writes its moves through; there it does nothing.
int FlushFolder(const std::string& path);
// Opens the file at the path, never through a last symbolic link, and puts
// its bytes on disk.
int FlushFileAt(const std::string& path);

// Exclusive locks between processes, and between two handles of one process,
// held until the handle closes (also when the process dies). A locked folder
// can still be listed, written into, moved into and removed. Linux locks the
// folder itself; Windows, which has no lock on folders, a hidden file ".lock"
// in it, so such a folder is only empty once its lock has closed.
// Takes the folder's lock, waiting while someone else holds it.
int LockFolder(const std::string& path, TFileHandle& lock);
// Takes the lock of a folder, or of a file, if it can at once: an empty
// handle when someone else holds it, or the path is missing or a symbolic
// link; a named pipe is taken without waiting for a writer. The locked file
// can still be removed through another call.
TFileHandle TryLockFolder(const std::string& path);
TFileHandle TryLockFile(const std::string& path);

// A lock on a folder in which staging folders are made and looked for, held
// by one function on one thread, so that a new staging folder is only ever
// seen with its own lock taken. Linux locks the folder; Windows takes a named
// mutex for the folder, which adds nothing to it, also not the file ".lock".
class TScanLock {
public:
    TScanLock() = default;
    ~TScanLock();
    TScanLock(const TScanLock&) = delete;
    TScanLock& operator=(const TScanLock&) = delete;

    // Waits for the lock: 0 or the system's error code.
    int Take(const std::string& folder);

private:
    TFileHandle handle_;
};

// Ends this process at once, as a power cut would end it.
[[noreturn]] void KillThisProcess();

// std::filesystem takes a narrow path in the system's code page on Windows;
// ours are UTF-8 on every system.
inline std::filesystem::path FsPath(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string Utf8Path(const std::filesystem::path& path)
{
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

} // namespace platform
