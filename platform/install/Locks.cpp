#include "platform/install/Locks.h"
#include "platform/zip/ZipError.h"

#include <chrono>
#include <thread>

namespace platform {
namespace {

constexpr auto InUseRetry = std::chrono::milliseconds(400);
constexpr auto InUsePause = std::chrono::milliseconds(20);

} // namespace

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

int MoveWaiting(const std::string& from, const std::string& to, const std::function<void()>& paused)
{
    const auto until = std::chrono::steady_clock::now() + InUseRetry;
    for (;;) {
        const int error = MovePath(from, to);
        if (!error || !IsInUse(error) || std::chrono::steady_clock::now() >= until)
            return error;
        std::this_thread::sleep_for(InUsePause);
        if (paused)
            paused();
    }
}

} // namespace platform
