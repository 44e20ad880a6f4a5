#include "platform/framework/DiskSpace.h"
#include "platform/framework/Errors.h"
#include "platform/framework/FileStream.h"
#include "platform/framework/ShownPath.h"
#include "platform/framework/WinText.h"

#include <windows.h>

namespace platform {

uint64_t DiskFree(const std::string& path)
{
    // The call takes a folder: a file's own folder stands in for it.
    const DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
    std::string folder = path;
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        folder = ExtractFilePath(path);
        if (folder.empty())
            folder = ".";
    }
    // What this user may write, quotas included, as on other systems.
    ULARGE_INTEGER available {};
    if (!::GetDiskFreeSpaceExW(WidePath(folder).c_str(), &available, nullptr, nullptr))
        throw EPlatformError(PathMessage("Cannot tell the free space of", path, SystemErrorMessage(::GetLastError())));
    return available.QuadPart;
}

} // namespace platform
