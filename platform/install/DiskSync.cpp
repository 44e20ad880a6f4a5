/*
 * Pushes written files and folder entries through to the disk while the calling thread goes on
 * dispatching events. Each sync hands one flush call to a shared helper, which carries its error
 * code back, and a nonzero code becomes an EZipError with the system's words for it.
 */
#include "platform/install/DiskSync.h"
#include "platform/framework/Dispatch.h"
#include "platform/install/FileSystem.h"
#include "platform/zip/ZipError.h"

#include <functional>

namespace platform {
namespace {

// Runs the call, which returns 0 or the system's error code, while events are dispatched.
int ErrorWhileDispatching(const std::function<int()>& call)
{
    // The call fills this in by reference from the other thread, so it may be read only once
    // WhileDispatching has returned.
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
