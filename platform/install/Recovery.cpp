#include "platform/install/DownloadPart.h"
#include "platform/install/Durable.h"
#include "platform/install/InstallJournal.h"
#include "platform/install/Staging.h"
#include "platform/zip/ZipError.h"
#include "platform/install/ZipMaster.h"

#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// How long a download cut short is kept for the next run: three days.
constexpr int64_t PartLifetime = 3 * 24 * 60 * 60;

// A run cut short before its commit mark is undone: its backups are the old
// files as they were, whereas going forward would trust that the new ones all arrived.
void RecoverStagingFolder(const std::string& baseDir, const std::string& path)
{
    const TFileHandle folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Locked: a running updater's own.
    if (!folder || !Lock(folder, false))
        return;
    TInstallJournal journal(baseDir, path);
    if (journal.Load() == TInstallJournal::TState::Written && !journal.Rollback())
        throw EZipError("An update that was cut short could not be undone. " + journal.Failure() +
                        "; the old files are kept in \"" + path + "\"");
    if (!RemoveStagingFolder(path))
        throw EZipError("Cannot remove the folder \"" + path + "\" that an update left behind");
}

} // namespace

void RecoverInterruptedUpdates(const std::string& baseDir, const std::string& archive)
{
    const std::string base = baseDir.empty() ? "." : baseDir;
    // Held while the staging folders are looked at: a new one is only ever seen locked.
    const TFileHandle baseLock = OpenFolder(base);
    Lock(baseLock, true);
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(base, error)) {
        if (item.path().filename().string().starts_with(TStagingFolder::NamePrefix) &&
            item.is_directory(error) && !item.is_symlink(error))
            RecoverStagingFolder(base, item.path().string());
    }

    // A download that was cut short; the updater downloading it holds it locked.
    const TFileHandle download(::open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (download && !Lock(download, false))
        return;
    const TPartFolder part(base);
    const std::optional<TDownloadPart> noted = part.Noted();
    const int64_t age = std::time(nullptr) - (noted ? noted->Saved : 0);
    // A part may go on only from what its note says; a stale one is of no more use.
    const bool keep = noted && age >= 0 && age <= PartLifetime;
    struct stat st {};
    if (download && keep && ::fstat(download.Get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= noted->Length) {
        part.Keep(archive);
        return;
    }
    if (download)
        ::unlink(archive.c_str());
    if (!keep || ::stat(part.KeptPath().c_str(), &st) != 0 || st.st_size < noted->Length)
        part.Remove();
}

} // namespace platform
