#include "tests/support/NginxProcess.h"

#include <filesystem>
#include <system_error>

namespace testsupport {

namespace {

// Linux's nginx, which wine starts for us.
constexpr const char* kNginx = "/usr/sbin/nginx";

} // namespace

bool TNginxProcess::Available()
{
    const std::string nginx = WindowsPath(kNginx);
    return !nginx.empty() && std::filesystem::exists(nginx);
}

std::string TNginxProcess::PathForNginx(const std::string& path)
{
    return LinuxPath(path);
}

TNginxProcess::TNginxProcess(const std::vector<std::string>& arguments) : nginx_(kNginx, arguments)
{
    if (nginx_.WaitFor(std::chrono::milliseconds(0)) && nginx_.Wait() < 0)
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), "start nginx under wine");
}

// Killed: the files it leaves are in its prefix folder, removed with it.
TNginxProcess::~TNginxProcess() = default;

bool TNginxProcess::Ended()
{
    return nginx_.WaitFor(std::chrono::milliseconds(0));
}

} // namespace testsupport
