#include "platform/install/Durable.h"
#include "platform/install/InstallJournal.h"
#include "platform/install/Staging.h"
#include "platform/zip/ZipError.h"
#include "platform/install/ZipMaster.h"

#include <filesystem>

namespace platform {
namespace {

// A run cut short before its commit mark is undone: its backups are the old
// files as they were, whereas going forward would trust that the new ones all arrived.
void RecoverStagingFolder(const std::string& baseDir, const std::string& path)
{
    // Not taken: a running updater's own.
    TFileHandle folder = TryLockFolder(path);
    if (!folder)
        return;
    TInstallJournal journal(baseDir, path);
    if (journal.Load() == TInstallJournal::TState::Written && !journal.Rollback())
        throw EZipError("An update that was cut short could not be undone. " + journal.Failure() +
                        "; the old files are kept in \"" + path + "\"");
    if (!RemoveStagingFolder(path, std::move(folder)))
        throw EZipError("Cannot remove the folder \"" + path + "\" that an update left behind");
}

} // namespace

void RecoverInterruptedUpdates(const std::string& baseDir, const std::string& archive)
{
    const std::string base = baseDir.empty() ? "." : baseDir;
    // Held while the staging folders are looked at: a new one is only ever seen locked.
    TScanLock scan;
    TakeScanLock(scan, base);
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(FsPath(base), error)) {
        if (Utf8Path(item.path().filename()).starts_with(TStagingFolder::NamePrefix) &&
            item.is_directory(error) && !item.is_symlink(error))
            RecoverStagingFolder(base, Utf8Path(item.path()));
    }

    // A download that was cut short; the updater downloading it holds it locked.
    if (const TFileHandle download = TryLockFile(archive))
        RemoveFile(archive);
}

} // namespace platform
