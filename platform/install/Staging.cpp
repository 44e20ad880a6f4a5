#include "platform/install/Staging.h"
#include "platform/install/DiskSync.h"
#include "platform/install/DownloadPart.h"
#include "platform/install/StopPoint.h"
#include "platform/framework/Dispatch.h"
#include "platform/framework/ShownPath.h"
#include "platform/install/InstallError.h"
#include "platform/manifest/Stamps.h"
#include "platform/zip/EntryName.h"

#include <filesystem>
#include <string_view>

namespace platform {

TStagingFolder::TStagingFolder(const std::string& baseDir)
{
    // Holding the game folder's lock while the new folder is made and locked
    // keeps a recovery from finding it in between, unlocked.
    TScanLock scan;
    TakeScanLock(scan, baseDir);
    path_ = baseDir + "/" + NamePrefix;
    if (const int error = MakeUniqueFolder(path_))
        throw EInstallError(PathMessage("Cannot create a folder in", baseDir, SystemMessage(error)));
    HideFolder(path_);
    lock_ = LockFolderOrFail(path_);
}

TStagingFolder::~TStagingFolder()
{
    if (!keep_)
        RemoveStagingFolder(path_, std::move(lock_));
}

void TStagingFolder::Sync() const
{
    // File by file, several at a time: a flush of the whole file system would also
    // wait for everything else written to it, the download being removed included.
    SyncFilesIn(path_);
    SyncFolder(path_);
}

bool IsReservedName(const std::string& name)
{
    for (const std::string_view prefix : {TStagingFolder::NamePrefix, TPartFolder::Name, kStampsName})
        if (FoldedCase(name).starts_with(prefix))
            return true;
    return false;
}

bool RemoveStagingFolder(const std::string& path, TFileHandle lock, bool dispatch) noexcept
{
    if (const int error = RemoveFile(TStagingFolder::JournalPathOf(path)); error && !IsMissing(error))
        return false;
    StopPoint("cleanup");
    // The old copies of a large update take a while to remove on a busy disk:
    // the window and the heartbeat go on meanwhile.
    std::error_code ignored;
    for (std::filesystem::directory_iterator entry(FsPath(path), ignored), end; entry != end; entry.increment(ignored)) {
        // Through RemoveTree, which removes what Windows marks read-only as Linux does,
        // and a junction planted here without what it points to.
        RemoveTree(Utf8Path(entry->path()));
        if (dispatch)
            ProcessMessagesPaced();
    }
    // Where the lock is a file in the folder, the folder is empty once it has closed.
    lock.Close();
    return RemoveTree(path) == 0;
}

TStagedFile::TStagedFile(const std::string& path, const std::string& entryName) : entryName_(entryName)
{
    if (const int error = CreateNewFile(path, file_))
        Fail(error);
}

void TStagedFile::Write(const char* data, size_t count)
{
    if (const int error = WriteAll(file_, data, count))
        Fail(error);
}

void TStagedFile::StartWriteback()
{
    platform::StartWriteback(file_);
}

void TStagedFile::Close()
{
    if (const int error = file_.Close())
        Fail(error);
}

void TStagedFile::Fail(int error) const
{
    throw EInstallError("entry \"" + ShownName(entryName_) + "\": " + SystemMessage(error));
}

} // namespace platform
