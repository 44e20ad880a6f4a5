#include "platform/framework/FileStream.h"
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

// The same words as on other systems, whatever the language of this Windows.
std::string SystemMessage(DWORD error)
{
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
        return kFileInUse;
    return SystemErrorMessage(error);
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
    const bool create = mode == TFileMode::fmCreate;
    const bool write = create || mode == TFileMode::fmOpenReadWrite;
    // No sharing: Windows refuses any other opener while this one is open.
    const HANDLE handle = ::CreateFileW(Widen(fileName).c_str(), write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                                        0, nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                        nullptr);
    DWORD error = handle == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    if (!error && create && !Resize(handle, 0))
        error = ::GetLastError();
    if (error) {
        if (handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle);
        throw EFileError((create ? "Cannot create file \"" : "Cannot open file \"") + fileName + "\". " +
                         SystemMessage(error));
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
        throw EPlatformError("Cannot read the size of \"" + fileName_ + "\". " + SystemMessage(::GetLastError()));
    return size.QuadPart;
}

void TFileStream::SetSize(int64_t size)
{
    if (!Resize(Handle(handle_), size))
        throw EPlatformError("Cannot set the size of \"" + fileName_ + "\". " + SystemMessage(::GetLastError()));
    if (position_ > size)
        position_ = size;
}

void TFileStream::Write(const char* data, size_t count)
{
    while (count > 0) {
        OVERLAPPED at = At(position_);
        const DWORD chunk = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
        DWORD written = 0;
        if (!::WriteFile(Handle(handle_), data, chunk, &written, &at) || written == 0)
            throw EPlatformError("Stream write error on \"" + fileName_ + "\". " + SystemMessage(::GetLastError()));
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
            throw EPlatformError("Stream read error on \"" + fileName_ + "\". " + SystemMessage(error));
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
    const DWORD attributes = ::GetFileAttributesW(Widen(fileName).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DeleteFile(const std::string& fileName)
{
    return ::DeleteFileW(Widen(fileName).c_str()) != 0;
}

// Windows takes either slash, and a drive's colon ends a path too ("C:Update").
std::string ExtractFilePath(const std::string& fileName)
{
    const auto separator = fileName.find_last_of("\\/:");
    return separator == std::string::npos ? std::string() : fileName.substr(0, separator + 1);
}

} // namespace platform
