#include "platform/install/Durable.h"
#include "platform/framework/Application.h"
#include "platform/zip/ZipError.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>

namespace platform {
namespace {

// Runs the call, which returns 0 or the system's error code, while events are dispatched.
int ErrorWhileDispatching(const std::function<int()>& call)
{
    int error = 0;
    WhileDispatching([&] { error = call(); });
    return error;
}

} // namespace

void WhileDispatching(const std::function<void()>& call)
{
    std::future<void> done = std::async(std::launch::async, call);
    while (done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        ProcessMessagesPaced();
    // Several quick calls in a row add up.
    ProcessMessagesPaced();
    done.get();
}

void SyncFolder(const std::string& path)
{
    if (const int error = ErrorWhileDispatching([&path] { return FlushFolder(path); }))
        throw EZipError("Cannot write \"" + path + "\" to disk: " + SystemMessage(error));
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

void RemoveFileDispatching(const std::string& path)
{
    WhileDispatching([&path] { RemoveFile(path); });
}

TFileHandle LockFolderOrFail(const std::string& path)
{
    TFileHandle lock;
    if (const int error = LockFolder(path, lock))
        throw EZipError("Cannot open the folder \"" + path + "\": " + SystemMessage(error));
    return lock;
}

void TakeScanLock(TScanLock& lock, const std::string& folder)
{
    if (const int error = lock.Take(folder))
        throw EZipError("Cannot open the folder \"" + folder + "\": " + SystemMessage(error));
}

void StopPoint(const char* name)
{
    const char* stopAt = std::getenv("KALMOOR_TEST_STOP_AT");
    if (stopAt && std::strcmp(stopAt, name) == 0)
        KillThisProcess();
}

} // namespace platform
