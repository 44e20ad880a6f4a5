#include "platform/install/InstallJournal.h"
#include "platform/framework/Dispatch.h"
#include "platform/framework/ShownPath.h"
#include "platform/install/DiskSync.h"
#include "platform/install/InstallError.h"
#include "platform/install/Locks.h"
#include "platform/install/Staging.h"
#include "platform/install/StopPoint.h"
#include "platform/zip/EntryName.h"
#include "platform/zip/ZipError.h"

#include <algorithm>
#include <set>

namespace platform {
namespace {

// Fields end in a NUL, which no path holds; a record ends in a line break.
const std::string Header = "kalmoor-update-journal 1\n";
// Cannot be mistaken for a step, whose records start with D, A or R.
const std::string EndOfList = "E\n";
const std::string CommitMark = "C\n";

[[noreturn]] void Fail(const std::string& path, const std::string& reason)
{
    throw EInstallError(PathMessage("Cannot update", path, reason));
}

[[noreturn]] void Fail(const std::string& path, int error)
{
    Fail(path, SystemMessage(error));
}

// A file still held after the wait is named in the failure, with the program
// holding it when the system can tell, and the update is undone.
void Rename(const std::string& from, const std::string& to, const std::string& shownPath)
{
    const int error = MoveWaiting(from, to, ProcessMessagesPaced);
    if (error && IsInUse(error)) {
        const std::string holders = HoldersOf(shownPath);
        throw EFileHeld(PathMessage("Cannot update", shownPath,
                                    SystemMessage(error) + (holders.empty() ? "" : " (held by " + holders + ")")));
    }
    if (error)
        Fail(shownPath, error);
}

TFileKind KindOf(const std::string& path, bool follow, TFileInfo& info)
{
    if (const int error = Inspect(path, follow, info))
        Fail(path, error);
    return info.Kind;
}

bool Exists(const std::string& path)
{
    TFileInfo info;
    return Inspect(path, false, info) == 0 && info.Kind != TFileKind::Missing;
}

// Appends to a journal file (creating it when asked) and puts it on disk.
void AppendSynced(const std::string& path, const std::string& bytes, bool create)
{
    TFileHandle file;
    if (const int error = OpenForAppending(path, create, file))
        Fail(path, error);
    if (const int error = WriteAll(file, bytes.data(), bytes.size()))
        Fail(path, error);
    SyncFile(file, path);
}

} // namespace

TInstallJournal::TInstallJournal(std::string baseDir, std::string stagingDir)
    : baseDir_(std::move(baseDir)), stagingDir_(std::move(stagingDir))
{
}

void TInstallJournal::AddFolders(const std::string& path)
{
    for (size_t end = 0; end != std::string::npos && !path.empty();) {
        end = path.find('/', end + 1);
        const std::string relative = path.substr(0, end);
        if (foldersCreated_.contains(relative))
            continue;
        const std::string full = InBase(relative);
        TFileInfo info;
        if (const TFileKind kind = KindOf(full, true, info); kind != TFileKind::Missing) {
            if (kind != TFileKind::Folder)
                Fail(full, "Not a directory");
            continue;
        }
        steps_.push_back({TChange::FolderCreated, relative, {}});
        foldersCreated_.insert(relative);
    }
}

void TInstallJournal::AddFile(const std::string& staged, std::string path, std::optional<unsigned> mode,
                              bool replace)
{
    AddFolders(FolderOf(path));
    const std::string target = InBase(path);
    TFileInfo info;
    const TFileKind kind = KindOf(target, false, info);
    const bool exists = kind != TFileKind::Missing;
    if (exists && !replace)
        return;
    // Moving a folder aside would let a file take its place.
    if (kind == TFileKind::Folder)
        Fail(target, "Is a directory");

    // A game executable replaced from an archive made on Windows stays executable.
    const unsigned finalMode = mode ? *mode : kind == TFileKind::File ? info.Mode : 0644;
    if (const int error = SetMode(InStaging(staged), finalMode))
        Fail(target, error);
    steps_.push_back({exists ? TChange::FileReplaced : TChange::FileAdded, std::move(path), staged});
}

void TInstallJournal::Write() const
{
    std::string text = Header;
    for (const TStep& step : steps_) {
        text += static_cast<char>(step.Change);
        text += step.Target + '\0' + step.Staged + '\0' +
                (step.Change == TChange::FileReplaced ? BackupOf(step) : std::string()) + '\0' + '\n';
    }
    text += EndOfList;
    AppendSynced(TStagingFolder::JournalPathOf(stagingDir_), text, true);
    SyncFolder(stagingDir_);
    SyncFolder(baseDir_);
}

void TInstallJournal::Make(const TStep& step)
{
    const std::string target = InBase(step.Target);
    switch (step.Change) {
    case TChange::FolderCreated:
        if (const int error = MakeFolder(target))
            Fail(target, error);
        break;
    case TChange::FileReplaced:
        Rename(target, InStaging(BackupOf(step)), target);
        Rename(InStaging(step.Staged), target, target);
        break;
    case TChange::FileAdded:
        Rename(InStaging(step.Staged), target, target);
        break;
    }
}

std::vector<std::string> TInstallJournal::FoldersTouched() const
{
    // The staging folder is included because renames take files out of it and put backups in. The
    // set syncs a folder once, however many steps touch it.
    std::set<std::string> folders{stagingDir_};
    for (const TStep& step : steps_)
        folders.insert(FolderOf(InBase(step.Target)));
    return {folders.begin(), folders.end()};
}

void TInstallJournal::Apply()
{
    Write();
    StopPoint("journal");
    for (size_t i = 0; i < steps_.size(); ++i) {
        Make(steps_[i]);
        if (i + 1 == (steps_.size() + 1) / 2)
            StopPoint("renames");
        ProcessMessages();
    }
    SyncFolders(FoldersTouched());
    StopPoint("renamed");
    AppendSynced(TStagingFolder::JournalPathOf(stagingDir_), CommitMark, false);
}

TInstallJournal::TState TInstallJournal::Load()
{
    steps_.clear();
    const std::string path = TStagingFolder::JournalPathOf(stagingDir_);
    TFileHandle file;
    TFileInfo info;
    TFileStamp stamp;
    // No installation leaves a link, a pipe or a device as its journal.
    if (const int error = OpenForReadingNoFollow(path, file)) {
        if (IsMissing(error))
            return TState::Missing;
        if (Inspect(path, false, info) == 0 && info.Kind == TFileKind::Other)
            return TState::Untrusted;
        Fail(path, error);
    }
    if (StampOf(file, stamp) == 0 && !stamp.Regular)
        return TState::Untrusted;
    std::string text;
    char buffer[65536];
    std::int64_t got;
    while ((got = ReadAt(file, text.size(), buffer, sizeof buffer)) != 0) {
        if (got < 0)
            Fail(path, "Cannot read the journal");
        text.append(buffer, static_cast<size_t>(got));
    }

    // A journal cut short was being written when the run ended: nothing had been changed yet.
    if (!text.starts_with(Header))
        return TState::Missing;
    size_t at = Header.size();
    while (at < text.size() && text.compare(at, EndOfList.size(), EndOfList) != 0) {
        const auto change = static_cast<TChange>(text[at++]);
        std::string fields[3]; // target, staged, backup
        for (std::string& field : fields) {
            const size_t end = text.find('\0', at);
            if (end == std::string::npos)
                return steps_.clear(), TState::Missing;
            field = text.substr(at, end - at);
            at = end + 1;
        }
        if (at >= text.size() || text[at++] != '\n')
            return steps_.clear(), TState::Missing;
        if (!Plausible(change, fields[0], fields[1], fields[2]))
            return steps_.clear(), TState::Untrusted;
        steps_.push_back({change, std::move(fields[0]), std::move(fields[1])});
    }
    if (at >= text.size())
        return steps_.clear(), TState::Missing;
    return text.compare(at + EndOfList.size(), std::string::npos, CommitMark) == 0 ? TState::Committed
                                                                                   : TState::Written;
}

bool TInstallJournal::Plausible(TChange change, const std::string& target, const std::string& staged,
                                const std::string& backup)
{
    // The names TStagingFolder::NewNumber gives.
    const bool stagedName = !staged.empty() && staged.size() <= 20 &&
                            std::all_of(staged.begin(), staged.end(), [](char c) { return c >= '0' && c <= '9'; });
    // The target as the plan wrote it: the parts of an entry name, joined by "/".
    try {
        const TEntryPath path = ParseEntryName(target);
        if (path.Folder || JoinedPath(path.Parts, path.Parts.size()) != target || IsReservedName(path.Parts[0]))
            return false;
    } catch (const EZipError&) {
        return false;
    }
    switch (change) {
    case TChange::FolderCreated:
        return staged.empty() && backup.empty();
    case TChange::FileAdded:
        return stagedName && backup.empty();
    case TChange::FileReplaced:
        return stagedName && backup == "old-" + staged;
    }
    return false;
}

bool TInstallJournal::Rollback() noexcept
{
    failure_.clear();
    const auto undo = [this](const std::string& path, int error) {
        if (error && !IsMissing(error) && failure_.empty())
            failure_ = PathMessage("Cannot undo the update of", path, SystemMessage(error));
    };
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
        const std::string target = InBase(step->Target);
        switch (step->Change) {
        case TChange::FolderCreated: {
            // Something the update did not put there (a file the game wrote, say)
            // stays where it is, and so does its folder: the old files are all back.
            const int error = RemoveFolder(target);
            undo(target, IsNotEmpty(error) ? 0 : error);
            break;
        }
        case TChange::FileAdded:
            // A staged file still in the staging folder never reached its place.
            if (!Exists(InStaging(step->Staged)))
                undo(target, RemoveFile(target));
            break;
        case TChange::FileReplaced:
            if (Exists(InStaging(BackupOf(*step))))
                undo(target, MoveWaiting(InStaging(BackupOf(*step)), target, ProcessMessagesPaced));
            break;
        }
    }
    // The folders this run created are gone again once the undo is complete.
    for (const std::string& folder : FoldersTouched()) {
        try {
            if (Exists(folder))
                SyncFolder(folder);
        } catch (const std::exception& error) {
            if (failure_.empty())
                failure_ = error.what();
        }
    }
    return failure_.empty();
}

} // namespace platform
