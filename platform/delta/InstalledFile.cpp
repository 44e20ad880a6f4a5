#include "platform/delta/InstalledFile.h"

#include "platform/install/DownloadPart.h"
#include "platform/install/ExtractPlan.h"

namespace platform {

bool OpenInstalledFile(const std::string& baseDir, const std::string& name, TFileHandle& file, TFileStamp& stamp)
{
    const std::string path = InstalledFilePathOf(baseDir, true, name);
    if (path.empty())
        return false;
    // Each folder on the way, as the last part is opened without following a link.
    for (size_t slash = path.find('/', baseDir.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        TFileInfo info;
        if (Inspect(path.substr(0, slash), false, info) != 0 || info.Kind != TFileKind::Folder)
            return false;
    }
    return OpenForReadingNoFollow(path, file) == 0 && OwnFileSize(file) >= 0 && StampOf(file, stamp) == 0;
}

} // namespace platform
