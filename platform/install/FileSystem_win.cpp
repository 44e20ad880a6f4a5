#include "platform/install/FileSystem.h"
#include "platform/framework/WinText.h"

#include <chrono>
#include <cwchar>
#include <random>
#include <thread>
#include <vector>
#include <windows.h>
#include <restartmanager.h>

namespace platform {
namespace {

// Lets others read, write, rename and delete the file while this handle is open.
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE Win(const TFileHandle& handle) { return reinterpret_cast<HANDLE>(handle.Native()); }

// GetLastError is overwritten by later API calls, so this must directly follow the call that
// failed. ErrorOf(FALSE) just fetches the code.
int ErrorOf(BOOL done) { return done ? 0 : static_cast<int>(::GetLastError()); }

int Opened(HANDLE handle, TFileHandle& file)
{
    file = TFileHandle(reinterpret_cast<std::intptr_t>(handle));
    return ErrorOf(handle != INVALID_HANDLE_VALUE);
}

HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    return ::CreateFileW(WidePath(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// Windows has no lock on folders: a file in the folder stands in for it.
std::string LockFileOf(const std::string& folder) { return folder + "/.lock"; }

// Opens the folder's lock file, making it when it is missing: also in a
// folder an updater left behind when it died before making it.
HANDLE OpenLockFile(const std::string& folder)
{
    return Open(LockFileOf(folder), GENERIC_READ | GENERIC_WRITE, ShareAll, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN);
}

bool TakeLock(const TFileHandle& file, bool wait)
{
    OVERLAPPED start {};
    // Locks the single byte at offset 0. Windows allows a range beyond the end of a file, so an
    // empty lock file works, but all takers must use the same range to exclude each other.
    return ::LockFileEx(Win(file), LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY), 0, 1, 0, &start);
}

bool IsLink(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// An empty handle for one that is a link, whose target is somebody else's.
TFileHandle UnlessLink(HANDLE opened)
{
    // The handle takes ownership before the checks, so each early return closes it as well.
    TFileHandle handle(reinterpret_cast<std::intptr_t>(opened));
    BY_HANDLE_FILE_INFORMATION information {};
    if (!handle || !::GetFileInformationByHandle(opened, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return {};
    return handle;
}

// Windows counts time in 100 ns since 1601.
std::int64_t Nanoseconds(LONGLONG windowsTime)
{
    // The distance from 1601 to 1970 in 100 ns units. A time of 116444736010000000 leaves 10000000
    // units, which is 1000000000 ns or one second after 1970.
    constexpr LONGLONG Since1601 = 116444736000000000LL;
    return (windowsTime - Since1601) * 100;
}

} // namespace

std::string SystemMessage(int error) { return FileErrorMessage(static_cast<DWORD>(error)); }

// Windows tells a missing file from a missing folder on the way to it; both count as missing.
bool IsMissing(int error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

bool IsNotEmpty(int error) { return error == ERROR_DIR_NOT_EMPTY; }

const bool HasModes = false;

const int MissingError = ERROR_PATH_NOT_FOUND;

// A file open in another program cannot be replaced by moving another onto it:
// Windows then says access is denied.
bool IsInUse(int error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

bool IsAccessDenied(int error) { return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT; }

std::string HoldersOf(const std::string& path)
{
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] {};
    if (::RmStartSession(&session, 0, key) != ERROR_SUCCESS)
        return {};
    std::string holders;
    const std::wstring wide = WidePath(path);
    LPCWSTR files[] = {wide.c_str()};
    UINT needed = 0;
    UINT count = 0;
    DWORD reasons = 0;
    std::vector<RM_PROCESS_INFO> found;
    if (::RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
        // The list can grow between the two calls: asked again while it does.
        DWORD error = ERROR_MORE_DATA;
        for (int tries = 0; error == ERROR_MORE_DATA && tries < 3; ++tries) {
            found.resize(needed);
            count = needed;
            error = ::RmGetList(session, &needed, &count, found.data(), &reasons);
        }
        if (error != ERROR_SUCCESS)
            count = 0;
    }
    ::RmEndSession(session);
    for (UINT i = 0; i < count && i < found.size(); ++i) {
        const std::wstring name(found[i].strAppName, ::wcsnlen(found[i].strAppName, CCH_RM_MAX_APP_NAME));
        if (name.empty())
            continue;
        holders += (holders.empty() ? "" : ", ") + Narrow(name);
    }
    return holders;
}

int StampOf(const TFileHandle& file, TFileStamp& stamp)
{
    BY_HANDLE_FILE_INFORMATION information {};
    // The second query is needed for ChangeTime, which BY_HANDLE_FILE_INFORMATION lacks.
    FILE_BASIC_INFO times {};
    if (!::GetFileInformationByHandle(Win(file), &information) ||
        !::GetFileInformationByHandleEx(Win(file), FileBasicInfo, &times, sizeof times))
        return ErrorOf(FALSE);
    // The attributes rule out folders and links, and the type check rules out pipes and consoles.
    stamp.Regular = !(information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
                    ::GetFileType(Win(file)) == FILE_TYPE_DISK;
    stamp.Volume = information.dwVolumeSerialNumber;
    // Joins two 32-bit halves: high 1 and low 5 give 4294967301. The cast comes before the shift,
    // as shifting a 32-bit value by 32 is undefined.
    stamp.Id = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    stamp.Size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    stamp.Modified = Nanoseconds(times.LastWriteTime.QuadPart);
    stamp.Changed = Nanoseconds(times.ChangeTime.QuadPart);
    stamp.Mode = 0;
    return 0;
}

int LinkCountOf(const TFileHandle& file, std::uint64_t& links)
{
    BY_HANDLE_FILE_INFORMATION information {};
    if (!::GetFileInformationByHandle(Win(file), &information))
        return ErrorOf(FALSE);
    links = information.nNumberOfLinks;
    return 0;
}

int StampAt(const std::string& path, TFileStamp& stamp)
{
    TFileHandle file;
    // Without FILE_FLAG_BACKUP_SEMANTICS CreateFileW refuses to open a folder. Links are followed,
    // so the stamp is the target's.
    if (const int error = Opened(Open(path, FILE_READ_ATTRIBUTES, ShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS), file))
        return error;
    return StampOf(file, stamp);
}

int Inspect(const std::string& path, bool follow, TFileInfo& info)
{
    info = {};
    // No access asked: it opens whatever another program holds, and devices too.
    const TFileHandle handle(reinterpret_cast<std::intptr_t>(
        Open(path, 0, ShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT))));
    if (!handle) {
        // The code is kept in a variable because it is both tested and returned. A missing path
        // gives 0 with info at its defaults.
        const int error = static_cast<int>(::GetLastError());
        return IsMissing(error) ? 0 : error;
    }
    BY_HANDLE_FILE_INFORMATION information {};
    if (!::GetFileInformationByHandle(Win(handle), &information))
        return ErrorOf(FALSE);
    const DWORD attributes = information.dwFileAttributes;
    // The link test comes first: a link to a folder carries the directory attribute too and would
    // otherwise pass as a folder.
    info.Kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? TFileKind::Other
                : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? TFileKind::Folder
                : ::GetFileType(Win(handle)) == FILE_TYPE_DISK ? TFileKind::File
                                                               : TFileKind::Other;
    info.Volume = information.dwVolumeSerialNumber;
    return 0;
}

int MakeFolder(const std::string& path) { return ErrorOf(::CreateDirectoryW(WidePath(path).c_str(), nullptr)); }

int MakeUniqueFolder(std::string& path)
{
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    // Letters has 36 characters and a closing NUL, so its size is 37 and the last valid index is
    // 35.
    std::uniform_int_distribution<size_t> pick(0, sizeof Letters - 2);
    for (;;) {
        std::string candidate = path;
        for (int i = 0; i < 8; ++i)
            candidate += Letters[pick(random)];
        // Creating the folder is itself the test for a free name, so two processes cannot both get
        // the same one. A taken name draws new letters; any other error ends the loop with path
        // unchanged.
        const int error = MakeFolder(candidate);
        if (error == ERROR_ALREADY_EXISTS)
            continue;
        if (!error)
            path = candidate;
        return error;
    }
}

int HideFolder(const std::string& path)
{
    const std::wstring wide = WidePath(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return ErrorOf(FALSE);
    return ErrorOf(::SetFileAttributesW(wide.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN));
}

int RemoveFolder(const std::string& path) { return ErrorOf(::RemoveDirectoryW(WidePath(path).c_str())); }

int RemoveFile(const std::string& path)
{
    const std::wstring wide = WidePath(path);
    if (::DeleteFileW(wide.c_str()))
        return 0;
    // A read-only file, such as a replaced one that came so, goes as on Linux.
    const DWORD error = ::GetLastError();
    // This call may replace the last error, so the reason for the failed delete is saved before
    // it.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (error != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
        !(attributes & FILE_ATTRIBUTE_READONLY))
        return static_cast<int>(error);
    ::SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    return ErrorOf(::DeleteFileW(wide.c_str()));
}

int RemoveTree(const std::string& path)
{
    // The attributes of the name itself: a junction or a link reads as a reparse point.
    const DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const int error = static_cast<int>(::GetLastError());
        return IsMissing(error) ? 0 : error;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return RemoveFile(path);
    // A junction or a link to a folder goes as an empty folder does, leaving its target.
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW found {};
        const HANDLE search = ::FindFirstFileW(WidePath(path + "/*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name != L"." && name != L"..")
                    RemoveTree(path + "/" + Narrow(name));
            } while (::FindNextFileW(search, &found));
            ::FindClose(search);
        }
    }
    return RemoveFolder(path);
}

int MovePath(const std::string& from, const std::string& to)
{
    // Write-through makes the call return only once the move is on disk. Copying is not allowed by
    // the flags, so a move to another volume fails instead of turning into a copy.
    return ErrorOf(::MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
}

// Success without effect, in line with HasModes being false.
int SetMode(const std::string&, unsigned) { return 0; }

int CreateNewFile(const std::string& path, TFileHandle& file)
{
    // CREATE_NEW fails when the name exists. While the handle is open others may read the file,
    // but not write, rename or delete it.
    return Opened(Open(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, FILE_ATTRIBUTE_NORMAL), file);
}

int OpenForAppending(const std::string& path, bool create, TFileHandle& file)
{
    // Write access, not only appending: FlushFileBuffers asks for it.
    if (const int error = Opened(Open(path, GENERIC_WRITE, FILE_SHARE_READ, create ? CREATE_NEW : OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL),
                                 file))
        return error;
    // The position is set to the end once, here, and each write moves it on. This differs from
    // O_APPEND, which seeks to the end at every write.
    return ErrorOf(::SetFilePointerEx(Win(file), LARGE_INTEGER{}, nullptr, FILE_END));
}

int OpenForReading(const std::string& path, TFileHandle& file)
{
    return Opened(Open(path, GENERIC_READ, ShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL), file);
}

int OpenForReadingNoFollow(const std::string& path, TFileHandle& file)
{
    return Opened(Open(path, GENERIC_READ, ShareAll, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT), file);
}

// Other writers are refused while the handle is open, but renaming and deleting stay possible. A
// link is opened itself, not its target.
int OpenForChanging(const std::string& path, TFileHandle& file)
{
    return Opened(Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT),
                  file);
}

int CutFile(const TFileHandle& file, std::uint64_t length)
{
    LARGE_INTEGER at {};
    at.QuadPart = static_cast<LONGLONG>(length);
    // SetEndOfFile cuts at the current position, so the pointer has to move first. It stays at the
    // new end, where the next write goes.
    return ErrorOf(::SetFilePointerEx(Win(file), at, nullptr, FILE_BEGIN) && ::SetEndOfFile(Win(file)));
}

int WriteAll(const TFileHandle& file, const char* data, size_t count)
{
    while (count > 0) {
        // WriteFile takes a 32-bit count, so large blocks go in pieces of at most 1 GiB: 2.5 GiB
        // takes passes of 1, 1 and 0.5.
        const DWORD chunk = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
        DWORD written = 0;
        if (!::WriteFile(Win(file), data, chunk, &written, nullptr))
            return ErrorOf(FALSE);
        data += written;
        count -= written;
    }
    return 0;
}

std::int64_t ReadAt(const TFileHandle& file, std::uint64_t offset, char* data, size_t count)
{
    // On a handle opened without FILE_FLAG_OVERLAPPED the structure only supplies the offset and
    // the read still blocks. The 64-bit offset is split in halves, so 4294967301 becomes high 1
    // and low 5.
    OVERLAPPED at {};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // At most 1 GiB comes back per call, so a larger request needs further calls at later offsets.
    const DWORD chunk = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
    DWORD got = 0;
    // Reading at or past the end is an error with an explicit offset; it becomes 0, the same
    // answer pread gives.
    if (!::ReadFile(Win(file), data, chunk, &got, &at))
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
}

void StartWriteback(const TFileHandle&) {}

// FlushFileBuffers needs a handle with write access, so one from OpenForReading will not do.
int FlushFile(const TFileHandle& file) { return ErrorOf(::FlushFileBuffers(Win(file))); }

int FlushFolder(const std::string&) { return 0; }

int FlushFileAt(const std::string& path)
{
    TFileHandle file;
    if (const int error = Opened(Open(path, GENERIC_WRITE, ShareAll, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT),
                                 file))
        return error;
    return FlushFile(file);
}

int LockFolder(const std::string& path, TFileHandle& lock)
{
    if (const int error = Opened(OpenLockFile(path), lock))
        return error;
    return ErrorOf(TakeLock(lock, true));
}

TFileHandle TryLockFolder(const std::string& path)
{
    // Checked before opening, since OpenLockFile would otherwise create a lock file inside the
    // link's target.
    if (IsLink(path))
        return {};
    TFileHandle lock(reinterpret_cast<std::intptr_t>(OpenLockFile(path)));
    if (!lock || !TakeLock(lock, false))
        return {};
    return lock;
}

TFileHandle TryLockFile(const std::string& path)
{
    // No sharing but removal: a writer of the file refuses this, and this one
    // can remove it; it goes once the handle closes.
    return UnlessLink(Open(path, GENERIC_READ, FILE_SHARE_DELETE, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT));
}

// A mutex belongs to the thread that took it, so this must run on the thread that called Take.
// Closing the handle alone would leave the mutex owned.
TScanLock::~TScanLock()
{
    if (handle_)
        ::ReleaseMutex(Win(handle_));
}

int TScanLock::Take(const std::string& folder)
{
    // Named after what the folder is, not how the path spells it.
    const TFileHandle opened(reinterpret_cast<std::intptr_t>(
        Open(folder, 0, ShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS)));
    // Volume serial and file index identify the folder, so two spellings of its path give one
    // name. Serial 7 with index halves 0 and 42 ends the name in 7-0-42.
    BY_HANDLE_FILE_INFORMATION information {};
    if (!opened || !::GetFileInformationByHandle(Win(opened), &information))
        return ErrorOf(FALSE);
    // Global: players of other sessions may share one game folder.
    const std::wstring name = L"Global\\kalmoor-update-" + std::to_wstring(information.dwVolumeSerialNumber) + L"-" +
                              std::to_wstring(information.nFileIndexHigh) + L"-" +
                              std::to_wstring(information.nFileIndexLow);
    // Opens the mutex if another process already made it. Ownership is not asked for here, so it
    // comes only from the wait below, whoever created it.
    const HANDLE created = ::CreateMutexW(nullptr, FALSE, name.c_str());
    if (!created)
        return ErrorOf(FALSE);
    TFileHandle mutex(reinterpret_cast<std::intptr_t>(created));
    // Abandoned by an updater that died holding it: ours now, as a lock of a dead process is on Linux.
    const DWORD waited = ::WaitForSingleObject(Win(mutex), INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
        return ErrorOf(FALSE);
    // Stored only once the mutex is owned, so the destructor never releases one that a failed wait
    // did not get.
    handle_ = std::move(mutex);
    return 0;
}

// TerminateProcess ends the process without running destructors or exit handlers.
void KillThisProcess()
{
    ::TerminateProcess(::GetCurrentProcess(), 137);
    ::ExitProcess(137);
}

} // namespace platform
