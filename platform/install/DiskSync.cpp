#include "platform/install/DiskSync.h"
#include "platform/framework/Dispatch.h"
#include "platform/install/FileSystem.h"
#include "platform/zip/ZipError.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <system_error>
#include <thread>

namespace platform {
namespace {

constexpr size_t FolderFlushThreads = 8;

// Runs the call, which returns 0 or the system's error code, while events are dispatched.
int ErrorWhileDispatching(const std::function<int()>& call)
{
    int error = 0;
    WhileDispatching([&] { error = call(); });
    return error;
}

} // namespace

void SyncFolder(const std::string& path)
{
    if (const int error = ErrorWhileDispatching([&path] { return FlushFolder(path); }))
        throw EZipError("Cannot write \"" + path + "\" to disk: " + SystemMessage(error));
}

void SyncFolders(const std::vector<std::string>& paths)
{
    std::vector<int> errors(paths.size());
    WhileDispatching([&] {
        std::atomic<size_t> next{0};
        const auto flush = [&] {
            for (size_t at; (at = next++) < paths.size();)
                errors[at] = FlushFolder(paths[at]);
        };
        std::vector<std::jthread> helpers;
        try {
            for (size_t count = 1; count < std::min(paths.size(), FolderFlushThreads); ++count)
                helpers.emplace_back(flush);
        } catch (const std::system_error&) {
            // Fewer threads only take longer.
        }
        flush();
    });
    for (size_t at = 0; at < paths.size(); ++at)
        if (errors[at])
            throw EZipError("Cannot write \"" + paths[at] + "\" to disk: " + SystemMessage(errors[at]));
}

void SyncFile(const TFileHandle& file, const std::string& shownPath)
{
    if (const int error = ErrorWhileDispatching([&file] { return FlushFile(file); }))
        throw EZipError("Cannot write \"" + shownPath + "\" to disk: " + SystemMessage(error));
}

void SyncFilesIn(const TFileHandle& folder, const std::string& shownPath)
{
    if (const int error = ErrorWhileDispatching([&] { return FlushFilesIn(folder, shownPath); }))
        throw EZipError("Cannot write the new files to disk in \"" + shownPath + "\": " + SystemMessage(error));
}

} // namespace platform
