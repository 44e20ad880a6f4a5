#include "platform/shell/Shell.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> SplitOnBlanks(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (c != ' ' && c != '\t') {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

bool IsExecutableFile(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// Looked up here rather than by execvp in the child: after fork a threaded
// process may only make async-signal-safe calls. Relative entries (an empty
// one means the current folder) are skipped so a document's folder cannot
// supply the opener.
std::string FindOnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty() && folder.front() == '/' && IsExecutableFile(fs::path(folder) / program))
            return (fs::path(folder) / program).string();
        start = end + 1;
    }
    return {};
}

// Double fork: the intermediate child exits at once and is reaped here, so the
// program ends up owned by init in a session of its own, never our zombie.
void StartDetached(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& directory)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        if (::fork() == 0) {
            const int input = ::open("/dev/null", O_RDONLY);
            if (input >= 0 && ::dup2(input, STDIN_FILENO) == STDIN_FILENO &&
                (directory.empty() || ::chdir(directory.c_str()) == 0))
                ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::_exit(0);
    }
    if (child > 0)
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
}

} // namespace

// The window state is left to the started program: there is nothing to pass it to.
void ShellExecute(const std::string& file, const std::string& parameters, const std::string& directory,
                  int /*showCommand*/)
{
    std::error_code error;
    fs::path resolved = fs::path(directory) / file;
    // Absolute, because the child changes folder before it execs.
    if (const fs::path absolute = fs::absolute(resolved, error); !error)
        resolved = absolute;

    if (IsExecutableFile(resolved)) {
        std::vector<std::string> arguments {resolved.string()};
        for (std::string& word : SplitOnBlanks(parameters))
            arguments.push_back(std::move(word));
        StartDetached(resolved.string(), arguments, directory);
        return;
    }
    // Documents and URLs go to the desktop's default opener.
    const std::string opener = FindOnPath("xdg-open");
    if (opener.empty())
        return;
    const std::string target = fs::exists(resolved, error) ? resolved.string() : file;
    StartDetached(opener, {opener, target}, directory);
}

bool IsElevated() { return false; }

const bool CanElevate = false;

TElevatedStart StartAsAdministrator(const std::string&, const std::string&, const std::string&)
{
    return TElevatedStart::Failed;
}

} // namespace platform
