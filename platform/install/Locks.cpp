#include "platform/install/Locks.h"
#include "platform/framework/ShownPath.h"
#include "platform/install/InstallError.h"

#include <chrono>
#include <thread>

namespace platform {
namespace {

// A virus scanner reads a new or changed file once, at the disk's speed: a
// game file of a few hundred MB on a hard disk takes a few seconds, and a
// scanner busy with other files may start on it late. Ten seconds cover that,
// yet a file held for good still ends the run before the player gives up.
constexpr auto InUseRetry = std::chrono::seconds(10);
constexpr auto InUsePause = std::chrono::milliseconds(20);

} // namespace

TFileHandle LockFolderOrFail(const std::string& path)
{
    TFileHandle lock;
    if (const int error = LockFolder(path, lock))
        throw EInstallError(PathMessage("Cannot open the folder", path, SystemMessage(error)));
    return lock;
}

void TakeScanLock(TScanLock& lock, const std::string& folder)
{
    if (const int error = lock.Take(folder))
        throw EInstallError(PathMessage("Cannot open the folder", folder, SystemMessage(error)));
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
