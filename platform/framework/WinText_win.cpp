/*
 * Converts text between UTF-8 and UTF-16, fits paths for the wide Windows calls and turns error
 * codes into messages. Both conversions call the system twice, first to learn the length and then
 * to fill a string of exactly that size. The path and message functions build on them.
 */
#include "platform/framework/WinText.h"
#include "platform/framework/FileStream.h"

#include <iterator>
#include <windows.h>

namespace platform {

std::wstring Widen(const std::string& text)
{
    // The system call fails on a length of 0, so empty text is answered here.
    if (text.empty())
        return {};
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string Narrow(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr,
                          nullptr);
    return narrow;
}

std::wstring WidePath(const std::string& path)
{
    const std::wstring wide = Widen(path);
    // Below this even CreateDirectoryW, which keeps room for a file name, takes a path as it is.
    constexpr size_t ShortEnough = MAX_PATH - 12;
    // MAX_PATH is 260, so a path of up to 247 UTF-16 units goes back as given, and so does one of
    // any length that has the prefix already.
    if (wide.size() < ShortEnough || wide.starts_with(L"\\\\?\\"))
        return wide;
    // The prefix turns off the system's clean-up of a path: "/", "." and ".." must be gone first.
    const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    const DWORD length = size ? ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr) : 0;
    // On success length leaves out the closing null that size counts. A length of size or more
    // means the full path has outgrown the buffer since it was measured; the path then goes back
    // as given.
    if (length == 0 || length >= size)
        return wide;
    full.resize(length);
    // A network path trades its two leading backslashes for the prefix: \\server\dir becomes
    // \\?\UNC\server\dir.
    if (full.starts_with(L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::string SystemErrorMessage(unsigned long code)
{
    wchar_t buffer[512];
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                          0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
    std::string message = Narrow(std::wstring(buffer, length));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.' ||
                                message.back() == ' '))
        message.pop_back();
    // A code without a system text gives a length of 0 and ends up here as its number.
    return message.empty() ? "System error " + std::to_string(code) : message;
}

std::string FileErrorMessage(unsigned long code)
{
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION)
        return kFileInUse;
    return SystemErrorMessage(code);
}

} // namespace platform
