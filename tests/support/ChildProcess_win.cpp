#include "tests/support/ChildProcess.h"
#include "tests/support/Socket.h"
#include "platform/framework/WinText.h"

#include <windows.h>

#include <fstream>
#include <optional>
#include <regex>

namespace testsupport {

// Wine starts a Linux program detached: no process handle, no exit code, and
// the standard handles it was given are not passed on. So bash stands in
// between and reports over a loopback connection instead: the program's
// error output while it runs, then a line break and its exit code. When the
// test closes its end, or ends, bash kills the program.
struct TChildProcess::TLinuxProgram {
    Socket connection;
    std::string received;
    bool ended = false;

    // Reads what has arrived, for at most timeoutMs (< 0: until the end).
    void Read(int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        char buffer[4096];
        while (!ended) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (WaitForAny({{connection}}, timeoutMs < 0 ? -1 : std::max<int>(0, static_cast<int>(left.count()))) != 0)
                return;
            const IoResult result = ReceiveSome(connection, buffer, sizeof buffer);
            if (result.state == IoResult::Moved)
                received.append(buffer, result.bytes);
            else if (result.state == IoResult::Closed)
                ended = true;
        }
    }
};

namespace {

// $1 the port to report to, then the program and its arguments.
constexpr const char* kReporter = R"(exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 1
shift
exec 2>/dev/null
"$@" 2>&3 3>&- &
program=$!
{ while read -r -u 3 _; do :; done; kill -9 $program; } &
watcher=$!
wait $program
status=$?
kill $watcher
printf '
%d' $status >&3
)";

// Wine's own calls for its path names, present only under wine.
using UnixNameOf = char*(CDECL*)(const wchar_t*);
using DosNameOf = wchar_t*(CDECL*)(const char*);

template <typename Call>
Call WineCall(const char* name)
{
    return reinterpret_cast<Call>(reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32"), name)));
}

// Under wine, a program for Linux: an ELF file.
bool IsLinuxProgram(const std::string& program)
{
    const std::string path = WindowsPath(program);
    char magic[4] = {};
    return !path.empty() && std::ifstream(path, std::ios::binary).read(magic, sizeof magic) &&
           std::string(magic, sizeof magic) == "\x7f" "ELF";
}

bool IsWindowsPath(const std::string& argument)
{
    static const std::regex absolute("^[A-Za-z]:[\\/].*");
    return std::regex_match(argument, absolute);
}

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

std::string LinuxPath(const std::string& windowsPath)
{
    const auto unixNameOf = WineCall<UnixNameOf>("wine_get_unix_file_name");
    char* name = unixNameOf ? unixNameOf(platform::Widen(windowsPath).c_str()) : nullptr;
    if (!name)
        return {};
    std::string path = name;
    ::HeapFree(::GetProcessHeap(), 0, name);
    return path;
}

std::string WindowsPath(const std::string& linuxPath)
{
    const auto dosNameOf = WineCall<DosNameOf>("wine_get_dos_file_name");
    wchar_t* name = dosNameOf ? dosNameOf(linuxPath.c_str()) : nullptr;
    if (!name)
        return {};
    std::string path = platform::Narrow(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return path;
}

namespace {

// Bash under wine, reporting to a port of ours; false when that cannot be had.
std::optional<Socket> StartLinuxProgram(const std::string& program, const std::vector<std::string>& arguments)
{
    const std::string bash = WindowsPath("/bin/bash");
    if (bash.empty())
        return std::nullopt;
    const Socket listener = ListenLoopback(0);
    std::string commandLine = Quoted("/bin/bash") + " -c " + Quoted(kReporter) + " reporter " +
                              std::to_string(LocalPort(listener)) + " " + Quoted(program);
    for (const std::string& argument : arguments)
        commandLine += " " + Quoted(IsWindowsPath(argument) ? LinuxPath(argument) : argument);

    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    std::wstring wideCommandLine = platform::Widen(commandLine);
    if (!::CreateProcessW(platform::Widen(bash).c_str(), wideCommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &process))
        return std::nullopt;
    // Wine gives no handles for it; in case a later one does.
    if (process.hThread)
        ::CloseHandle(process.hThread);
    if (process.hProcess)
        ::CloseHandle(process.hProcess);
    if (WaitForAny({{listener}}, 20000) != 0)
        return std::nullopt;
    Socket connection = Accept(listener);
    if (!connection.Valid())
        return std::nullopt;
    return connection;
}

} // namespace

TChildProcess::TChildProcess(const std::string& program, const std::vector<std::string>& arguments)
{
    if (IsLinuxProgram(program)) {
        if (std::optional<Socket> connection = StartLinuxProgram(program, arguments)) {
            linux_ = std::make_unique<TLinuxProgram>();
            linux_->connection = std::move(*connection);
        }
        return;
    }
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
    if ((process_ || linux_) && !reaped_)
        Kill();
    if (process_)
        ::CloseHandle(static_cast<HANDLE>(process_));
    if (errorPipe_)
        ::CloseHandle(static_cast<HANDLE>(errorPipe_));
}

int TChildProcess::Wait()
{
    if (reaped_)
        return status_;
    if (linux_) {
        linux_->Read(-1);
        const size_t statusAt = linux_->received.rfind('\n');
        if (statusAt == std::string::npos)
            return -1;
        errorOutput_ = linux_->received.substr(0, statusAt);
        status_ = std::stoi(linux_->received.substr(statusAt + 1));
        reaped_ = true;
        return status_;
    }
    if (!process_)
        return -1;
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

bool TChildProcess::WaitFor(std::chrono::milliseconds timeout) const
{
    if (reaped_)
        return true;
    if (linux_) {
        linux_->Read(static_cast<int>(timeout.count()));
        return linux_->ended;
    }
    return !process_ || ::WaitForSingleObject(static_cast<HANDLE>(process_), static_cast<DWORD>(timeout.count())) ==
                            WAIT_OBJECT_0;
}

std::string TChildProcess::Where() const
{
    return "(not known on Windows)";
}

void TChildProcess::Kill()
{
    if (linux_ && !reaped_)
        ShutdownSending(linux_->connection);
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
