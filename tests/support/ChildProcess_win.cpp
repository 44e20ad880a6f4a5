#include "tests/support/ChildProcess.h"
#include "platform/framework/WinText.h"

#include <windows.h>

namespace testsupport {
namespace {

// One argument as the C runtime of the started program splits it back out.
std::string Quoted(const std::string& argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos)
        return argument;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

} // namespace

TChildProcess::TChildProcess(const std::string& program, const std::vector<std::string>& arguments)
{
    std::string commandLine = Quoted(program);
    for (const std::string& argument : arguments)
        commandLine += " " + Quoted(argument);

    SECURITY_ATTRIBUTES inherited {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherited, 0))
        return;
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process {};
    std::wstring wideCommandLine = platform::Widen(commandLine);
    if (::CreateProcessW(platform::Widen(program).c_str(), wideCommandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                         nullptr, &startup, &process)) {
        ::CloseHandle(process.hThread);
        process_ = process.hProcess;
    }
    ::CloseHandle(writeEnd);
    errorPipe_ = readEnd;
}

TChildProcess::~TChildProcess()
{
    if (process_ && !reaped_)
        Kill();
    if (process_)
        ::CloseHandle(static_cast<HANDLE>(process_));
    if (errorPipe_)
        ::CloseHandle(static_cast<HANDLE>(errorPipe_));
}

int TChildProcess::Wait()
{
    if (!process_)
        return -1;
    if (reaped_)
        return status_;
    // The pipe reaches its end when the process is gone.
    char buffer[4096];
    DWORD count = 0;
    while (::ReadFile(static_cast<HANDLE>(errorPipe_), buffer, sizeof buffer, &count, nullptr) && count > 0)
        errorOutput_.append(buffer, count);
    ::WaitForSingleObject(static_cast<HANDLE>(process_), INFINITE);
    DWORD code = 0;
    if (!::GetExitCodeProcess(static_cast<HANDLE>(process_), &code))
        return -1;
    reaped_ = true;
    status_ = static_cast<int>(code);
    return status_;
}

void TChildProcess::Kill()
{
    if (process_ && !reaped_)
        ::TerminateProcess(static_cast<HANDLE>(process_), killedExitCode);
    Wait();
}

int RunEventctl(const std::vector<std::string>& arguments)
{
    TChildProcess eventctl(EVENTCTL_PATH, arguments);
    return eventctl.Wait();
}

} // namespace testsupport
