#include "platform/install/Recovery.h"
#include "platform/framework/ShownPath.h"
#include "platform/install/DownloadPart.h"
#include "platform/install/InstallError.h"
#include "platform/install/InstallJournal.h"
#include "platform/install/Locks.h"
#include "platform/install/Staging.h"

#include "platform/install/FileSystem.h"

#include <ctime>
#include <filesystem>

namespace platform {
namespace {

// How long a download cut short is kept for the next run: three days.
constexpr int64_t PartLifetime = 3 * 24 * 60 * 60;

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
        return "The folder \"" + ShownPath(path) +
               "\" holds a list of changes that no update wrote; it is left as it is";
    case TInstallJournal::TState::Written:
        if (!journal.Rollback())
            return "An update that was cut short could not be undone. " + journal.Failure() +
                   "; the old files are kept in \"" + ShownPath(path) + "\"";
        break;
    case TInstallJournal::TState::Missing:
    case TInstallJournal::TState::Committed:
        break;
    }
    if (!RemoveStagingFolder(path, std::move(folder)))
        return "Cannot remove the folder \"" + ShownPath(path) + "\" that an update left behind";
    return {};
}

// The archive left by a download cut short goes into the part folder when
// the folder's note tells what it is; otherwise it goes, and so does a part
// folder without such a note or without the bytes it notes. `download` is the
// archive, held; an empty handle when there is none.
void KeepOrRemovePart(const std::string& base, const std::string& archive, const TFileHandle& download)
{
    const TPartFolder part(base);
    const std::optional<TDownloadPart> noted = part.Noted();
    const int64_t age = std::time(nullptr) - (noted ? noted->Saved : 0);
    // A part may go on only from what its note says; a stale one is of no more use.
    const bool keep = noted && age >= 0 && age <= PartLifetime;
    const bool held = static_cast<bool>(download);
    if (held && keep && OwnFileSize(download) >= noted->Length) {
        part.Keep(archive);
        return;
    }
    if (held)
        RemoveFile(archive);
    if (!keep || part.KeptSize() < noted->Length)
        part.Remove();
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
    TFileInfo info;
    bool missing = Inspect(archive, false, info) == 0 && info.Kind == TFileKind::Missing;
    const TFileHandle download = missing ? TFileHandle() : TryLockFile(archive);
    // A link in its place was planted, as no download leaves one: it goes, never its target.
    if (!download && info.Kind == TFileKind::Other && RemoveTree(archive) == 0)
        missing = true;
    if (missing || download) {
        try {
            KeepOrRemovePart(base, archive, download);
        } catch (const std::exception& problem) {
            failures += (failures.empty() ? "" : "\n") + std::string(problem.what());
        }
    }
    if (!failures.empty())
        throw EInstallError(failures);
}

int TryWriting(const std::string& baseDir)
{
    std::string path = baseDir.empty() ? "." : baseDir;
    // The program's folder comes with its "/" at the end.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    path += std::string("/") + TStagingFolder::NamePrefix;
    if (const int error = MakeUniqueFolder(path))
        return error;
    RemoveFolder(path);
    return 0;
}

} // namespace platform
