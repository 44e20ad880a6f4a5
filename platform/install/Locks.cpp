/*
 * Turns the error codes of both folder locks into EZipError, so a caller gets either a held lock
 * or an exception with the folder and the system's reason.
 */
#include "platform/install/Locks.h"
#include "platform/zip/ZipError.h"

namespace platform {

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

} // namespace platform
