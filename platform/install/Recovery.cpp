#include "platform/install/Recovery.h"
#include "platform/install/InstallJournal.h"
#include "platform/install/Locks.h"
#include "platform/install/Staging.h"
#include "platform/zip/ZipError.h"

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace platform {
namespace {

// A run cut short before its commit mark is undone: its backups are the old
// files as they were, whereas going forward would trust that the new ones all
// arrived. A journal that names what no installation writes was not written
// by one: its folder is left as it is. Returns what could not be done.
std::string RecoverStagingFolder(const std::string& baseDir, const std::string& path)
{
    const TFileHandle folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Locked: a running updater's own.
    if (!folder || !Lock(folder, false))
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
    if (!RemoveStagingFolder(path))
        return "Cannot remove the folder \"" + path + "\" that an update left behind";
    return {};
}

} // namespace

void RecoverInterruptedUpdates(const std::string& baseDir, const std::string& archive)
{
    const std::string base = baseDir.empty() ? "." : baseDir;
    // Held while the staging folders are looked at: a new one is only ever seen locked.
    const TFileHandle baseLock = OpenFolder(base);
    Lock(baseLock, true);
    std::string failures;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(base, error)) {
        if (item.path().filename().string().starts_with(TStagingFolder::NamePrefix) &&
            item.is_directory(error) && !item.is_symlink(error)) {
            // One folder that cannot be dealt with keeps none of the others from it.
            std::string failure;
            try {
                failure = RecoverStagingFolder(base, item.path().string());
            } catch (const std::exception& problem) {
                failure = problem.what();
            }
            if (!failure.empty())
                failures += (failures.empty() ? "" : "\n") + failure;
        }
    }

    // A download that was cut short; the updater downloading it holds it locked.
    const TFileHandle download(::open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (download && Lock(download, false))
        ::unlink(archive.c_str());
    if (!failures.empty())
        throw EZipError(failures);
}

} // namespace platform
