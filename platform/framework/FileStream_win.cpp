#include "platform/framework/FileStream.h"
#include "platform/framework/DiskSpace.h"
#include "platform/framework/Errors.h"
#include "platform/framework/WinText.h"

#include <windows.h>

// windows.h maps the name to its ANSI or wide variant; ours is neither.
#undef DeleteFile

namespace platform {
namespace {

HANDLE Handle(void* handle)
{
    return static_cast<HANDLE>(handle);
}

// Changes a file's size, unless it has that size already, as on every system.
bool Resize(HANDLE handle, int64_t size)
{
    LARGE_INTEGER current {};
    if (!::GetFileSizeEx(handle, &current))
        return false;
    if (current.QuadPart == size)
        return true;
    LARGE_INTEGER target {};
    target.QuadPart = size;
    return ::SetFilePointerEx(handle, target, nullptr, FILE_BEGIN) && ::SetEndOfFile(handle);
}

bool IsDiskFull(DWORD error)
{
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

// A disk file, not a device ("NUL", "COM1"), a pipe or a console; folders
// do not open without FILE_FLAG_BACKUP_SEMANTICS at all.
bool IsRegularFile(HANDLE handle)
{
    return ::GetFileType(handle) == FILE_TYPE_DISK;
}

bool IsFolder(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Removes what stands at the name but a folder; a file another stream holds
// stays as Windows refuses its removal. Returns that refusal.
DWORD ClearName(const std::string& fileName)
{
    const std::wstring wide = WidePath(fileName);
    // The attributes of the name itself: a link or a junction reads as a reparse point.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return 0;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT && attributes & FILE_ATTRIBUTE_DIRECTORY)
        return ::RemoveDirectoryW(wide.c_str()) ? 0 : ::GetLastError();
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return 0;
    return ::DeleteFileW(wide.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : ::GetLastError();
}

OVERLAPPED At(int64_t position)
{
    OVERLAPPED at {};
    at.Offset = static_cast<DWORD>(position & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    return at;
}

} // namespace

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : fileName_(fileName)
{
    const bool fresh = mode == TFileMode::fmCreateNew;
    const bool create = mode == TFileMode::fmCreate || fresh;
    const bool write = create || mode == TFileMode::fmOpenReadWrite;
    const DWORD cleared = fresh ? ClearName(fileName) : 0;
    // Every other opener that asks for no sharing is refused while this one is
    // open. A file being written shares reading with readers that share
    // writing, so the updater's own readers may follow a download as it arrives.
    const DWORD disposition = fresh ? CREATE_NEW : create ? OPEN_ALWAYS : OPEN_EXISTING;
    const HANDLE handle = cleared ? INVALID_HANDLE_VALUE
                                  : ::CreateFileW(WidePath(fileName).c_str(),
                                                  write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                                                  write ? FILE_SHARE_READ : 0, nullptr, disposition,
                                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD error = cleared ? cleared : handle == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    std::string failure;
    // Windows refuses to open a folder as a file as if it were forbidden, and to make one in its place as if
    // it were a file.
    if ((!error && !IsRegularFile(handle)) ||
        ((error == ERROR_ACCESS_DENIED || (fresh && error == ERROR_FILE_EXISTS)) && IsFolder(fileName)))
        failure = "Not a regular file";
    else if (!error && create && !Resize(handle, 0))
        error = ::GetLastError();
    if (error && failure.empty())
        failure = FileErrorMessage(error);
    if (!failure.empty()) {
        if (handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle);
        throw EFileError((create ? "Cannot create file \"" : "Cannot open file \"") + fileName + "\". " + failure);
    }
    handle_ = handle;
}

TFileStream::~TFileStream()
{
    if (handle_)
        ::CloseHandle(Handle(handle_));
}

int64_t TFileStream::Size() const
{
    LARGE_INTEGER size {};
    if (!::GetFileSizeEx(Handle(handle_), &size))
        throw EPlatformError("Cannot read the size of \"" + fileName_ + "\". " + FileErrorMessage(::GetLastError()));
    return size.QuadPart;
}

void TFileStream::SetSize(int64_t size)
{
    // NTFS may hand out a size no disk can hold as sparse or not yet written
    // space; the check makes it fail now, as on other systems.
    if (const int64_t growth = size - Size(); growth > 0)
        KeepRoom(fileName_, static_cast<uint64_t>(growth));
    if (!Resize(Handle(handle_), size)) {
        const DWORD error = ::GetLastError();
        const std::string message = "Cannot set the size of \"" + fileName_ + "\". " + FileErrorMessage(error);
        if (IsDiskFull(error))
            throw EDiskFull(message);
        throw EPlatformError(message);
    }
    if (position_ > size)
        position_ = size;
}

void TFileStream::Write(const char* data, size_t count)
{
    while (count > 0) {
        OVERLAPPED at = At(position_);
        const DWORD chunk = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
        DWORD written = 0;
        if (!::WriteFile(Handle(handle_), data, chunk, &written, &at) || written == 0) {
            const DWORD error = ::GetLastError();
            const std::string message = "Stream write error on \"" + fileName_ + "\". " + FileErrorMessage(error);
            if (IsDiskFull(error))
                throw EDiskFull(message);
            throw EPlatformError(message);
        }
        data += written;
        count -= written;
        position_ += written;
    }
}

size_t TFileStream::Read(char* data, size_t count)
{
    size_t total = 0;
    while (total < count) {
        OVERLAPPED at = At(position_);
        const size_t left = count - total;
        const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD got = 0;
        if (!::ReadFile(Handle(handle_), data + total, chunk, &got, &at)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_HANDLE_EOF)
                break;
            throw EPlatformError("Stream read error on \"" + fileName_ + "\". " + FileErrorMessage(error));
        }
        if (got == 0)
            break;
        total += got;
        position_ += got;
    }
    return total;
}

bool FileExists(const std::string& fileName)
{
    const DWORD attributes = ::GetFileAttributesW(WidePath(fileName).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DeleteFile(const std::string& fileName)
{
    return ::DeleteFileW(WidePath(fileName).c_str()) != 0;
}

// Windows takes either slash, and a drive's colon ends a path too ("C:Update").
std::string ExtractFilePath(const std::string& fileName)
{
    const auto separator = fileName.find_last_of("\\/:");
    return separator == std::string::npos ? std::string() : fileName.substr(0, separator + 1);
}

} // namespace platform
