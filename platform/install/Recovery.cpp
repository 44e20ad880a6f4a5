#include "platform/install/Recovery.h"
#include "platform/install/InstallJournal.h"
#include "platform/install/Locks.h"
#include "platform/install/Staging.h"
#include "platform/zip/ZipError.h"

#include <filesystem>

namespace platform {
namespace {

// A run cut short before its commit mark is undone: its backups are the old
// files as they were, whereas going forward would trust that the new ones all
// arrived. A journal that names what no installation writes was not written
// by one: its folder is left as it is. Returns what could not be done.
std::string RecoverStagingFolder(const std::string& baseDir, const std::string& path)
{
    // Not taken: a running updater's own.
    TFileHandle folder = TryLockFolder(path);
    if (!folder)
        return {};
    TInstallJournal journal(baseDir, path);
    switch (journal.Load()) {
    case TInstallJournal::TState::Untrusted:
        return "The folder \"" + path + "\" holds a list of changes that no update wrote; it is left as it is";
    case TInstallJournal::TState::Written:
        if (!journal.Rollback())
            return "An update that was cut short could not be undone. " + journal.Failure() +
                   "; the old files are kept in \"" + path + "\"";
        break;
    case TInstallJournal::TState::Missing:
    case TInstallJournal::TState::Committed:
        break;
    }
    if (!RemoveStagingFolder(path, std::move(folder)))
        return "Cannot remove the folder \"" + path + "\" that an update left behind";
    return {};
}

} // namespace

void RecoverInterruptedUpdates(const std::string& baseDir, const std::string& archive)
{
    const std::string base = baseDir.empty() ? "." : baseDir;
    // Held while the staging folders are looked at: a new one is only ever seen locked.
    TScanLock scan;
    TakeScanLock(scan, base);
    std::string failures;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(FsPath(base), error)) {
        if (Utf8Path(item.path().filename()).starts_with(TStagingFolder::NamePrefix) &&
            item.is_directory(error) && !item.is_symlink(error)) {
            // One folder that cannot be dealt with keeps none of the others from it.
            std::string failure;
            try {
                failure = RecoverStagingFolder(base, Utf8Path(item.path()));
            } catch (const std::exception& problem) {
                failure = problem.what();
            }
            if (!failure.empty())
                failures += (failures.empty() ? "" : "\n") + failure;
        }
    }

    // A download that was cut short; the updater downloading it holds it locked.
    if (const TFileHandle download = TryLockFile(archive))
        RemoveFile(archive);
    if (!failures.empty())
        throw EZipError(failures);
}

} // namespace platform
