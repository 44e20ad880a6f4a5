#include "platform/install/DiskSync.h"
#include "platform/framework/Dispatch.h"
#include "platform/framework/ShownPath.h"
#include "platform/framework/Workers.h"
#include "platform/install/FileSystem.h"
#include "platform/install/InstallError.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

namespace platform {
namespace {

constexpr size_t FlushThreads = 8;

// Runs the call, which returns 0 or the system's error code, while events are dispatched.
int ErrorWhileDispatching(const std::function<int()>& call)
{
    // The call fills this in by reference from the other thread, so it may be read only once
    // WhileDispatching has returned.
    int error = 0;
    WhileDispatching([&] { error = call(); });
    return error;
}

// Flushes every path, several at a time, while events are dispatched: each
// flush waits for the disk to empty its cache, and flushes that wait together
// share one. The error code of each path, 0 for none.
std::vector<int> FlushEach(const std::vector<std::string>& paths, int (*flush)(const std::string& path))
{
    std::vector<int> errors(paths.size());
    // Each worker takes the next path until none is left: one job a worker, not one a path.
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t at; (at = next++) < paths.size();)
            errors[at] = flush(paths[at]);
    };
    WhileDispatching([&] {
        const size_t threads = std::min(paths.size(), FlushThreads);
        std::optional<TWorkers> workers;
        try {
            if (threads > 1)
                workers.emplace(static_cast<unsigned>(threads));
        } catch (const std::system_error&) {
            // Without threads to spare the flushes only take longer.
        }
        for (size_t job = 0; workers && job < threads; ++job)
            workers->Schedule(work);
        if (!workers)
            work();
    });
    return errors;
}

} // namespace

void SyncFolder(const std::string& path)
{
    if (const int error = ErrorWhileDispatching([&path] { return FlushFolder(path); }))
        throw EInstallError("Cannot write \"" + ShownPath(path) + "\" to disk: " + SystemMessage(error));
}

void SyncFolders(const std::vector<std::string>& paths)
{
    const std::vector<int> errors = FlushEach(paths, FlushFolder);
    for (size_t at = 0; at < paths.size(); ++at)
        if (errors[at])
            throw EInstallError("Cannot write \"" + ShownPath(paths[at]) + "\" to disk: " + SystemMessage(errors[at]));
}

void SyncFile(const TFileHandle& file, const std::string& shownPath)
{
    if (const int error = ErrorWhileDispatching([&file] { return FlushFile(file); }))
        throw EInstallError("Cannot write \"" + ShownPath(shownPath) + "\" to disk: " + SystemMessage(error));
}

void SyncFilesIn(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(FsPath(folder), error), end; !error && entry != end;
         entry.increment(error))
        if (entry->symlink_status(error).type() == std::filesystem::file_type::regular)
            files.push_back(Utf8Path(entry->path()));
    if (error)
        throw EInstallError(PathMessage("Cannot write the new files to disk in", folder, error.message()));
    const std::vector<int> errors = FlushEach(files, FlushFileAt);
    for (size_t at = 0; at < files.size(); ++at)
        if (errors[at])
            throw EInstallError(
                PathMessage("Cannot write the new files to disk in", folder, SystemMessage(errors[at])));
}

} // namespace platform
