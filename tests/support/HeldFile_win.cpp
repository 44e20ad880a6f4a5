/*
 * Opens a file that must already exist and keeps the handle, so the share mode binds other openers
 * until release.
 */
#include "tests/support/HeldFile_win.h"
#include "platform/framework/WinText.h"

#include <windows.h>

THeldFile::THeldFile(const std::string& path, unsigned long share)
    : handle_(::CreateFileW(platform::WidePath(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr))
{
}

bool THeldFile::Held() const { return handle_ != INVALID_HANDLE_VALUE; }

std::string THeldFile::Read() const
{
    char buffer[256];
    DWORD got = 0;
    // The zero offset makes each read start at byte 0, wherever the last one ended.
    OVERLAPPED start {};
    ::ReadFile(handle_, buffer, sizeof buffer, &got, &start);
    return std::string(buffer, got);
}

void THeldFile::Release()
{
    if (handle_ != INVALID_HANDLE_VALUE)
        ::CloseHandle(handle_);
    // Lets the destructor call this again without closing twice.
    handle_ = INVALID_HANDLE_VALUE;
}
