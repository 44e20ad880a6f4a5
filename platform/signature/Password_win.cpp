/*
 * Prompts on the console itself, even when the standard streams are redirected, reads a line of
 * UTF-16 with echo off, restores the console mode and returns the line as UTF-8.
 */
#include "platform/signature/Password.h"

#include "platform/signature/Signature.h"

#include <windows.h>

namespace platform {

std::string AskPassword(const std::string& prompt)
{
    const HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    const HANDLE output = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    // GetConsoleMode both shows that the input is a console and saves the mode put back below;
    // whichever handle did open is closed before the throw.
    if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) {
        if (input != INVALID_HANDLE_VALUE)
            CloseHandle(input);
        if (output != INVALID_HANDLE_VALUE)
            CloseHandle(output);
        throw ESignatureError("No console to ask for the key's password; set KALMOOR_PUBLISH_PASSWORD");
    }
    DWORD written = 0;
    WriteConsoleA(output, prompt.data(), static_cast<DWORD>(prompt.size()), &written, nullptr);
    SetConsoleMode(input, (mode & ~ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT);
    std::wstring line;
    wchar_t c = 0;
    DWORD count = 0;
    // Enter arrives as CR LF: the CR is dropped and the LF ends the loop.
    while (ReadConsoleW(input, &c, 1, &count, nullptr) && count == 1 && c != L'\n')
        if (c != L'\r')
            line += c;
    SetConsoleMode(input, mode);
    WriteConsoleA(output, "\r\n", 2, &written, nullptr);
    CloseHandle(input);
    CloseHandle(output);
    // The password as UTF-8, as minisign takes it.
    std::string password(WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0,
                                             nullptr, nullptr),
                         '\0');
    // The first call only measured. The line is converted whole because a surrogate pair spans two
    // units; an empty line gives an empty password.
    WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), password.data(),
                        static_cast<int>(password.size()), nullptr, nullptr);
    return password;
}

} // namespace platform
