#include "platform/install/InstallJournal.h"
#include "platform/framework/Application.h"
#include "platform/framework/ShownPath.h"
#include "platform/install/Durable.h"
#include "platform/install/Staging.h"
#include "platform/zip/ZipError.h"

#include <chrono>
#include <set>
#include <thread>

namespace platform {
namespace {

// Fields end in a NUL, which no path holds; a record ends in a line break.
const std::string Header = "kalmoor-update-journal 1\n";
const std::string EndOfList = "E\n";
const std::string CommitMark = "C\n";

// Another program may hold a game file for a moment (a virus scanner, a
// backup, an editor saving); one that still holds it after this is named in
// the failure, and the update is undone.
constexpr auto InUseRetry = std::chrono::milliseconds(400);
constexpr auto InUsePause = std::chrono::milliseconds(20);

[[noreturn]] void Fail(const std::string& path, const std::string& reason)
{
    throw EZipError("Cannot update \"" + ShownPath(path) + "\": " + reason);
}

[[noreturn]] void Fail(const std::string& path, int error)
{
    Fail(path, SystemMessage(error));
}

// Moves a file, waiting a little for one another program holds.
int MoveWaiting(const std::string& from, const std::string& to)
{
    const auto until = std::chrono::steady_clock::now() + InUseRetry;
    for (;;) {
        const int error = MovePath(from, to);
        if (!error || !IsInUse(error) || std::chrono::steady_clock::now() >= until)
            return error;
        std::this_thread::sleep_for(InUsePause);
        ProcessMessagesPaced();
    }
}

void Rename(const std::string& from, const std::string& to, const std::string& shownPath)
{
    if (const int error = MoveWaiting(from, to))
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

std::string Join(const std::vector<std::string>& parts, size_t count)
{
    std::string path;
    for (size_t i = 0; i < count; ++i)
        path += (i ? "/" : "") + parts[i];
    return path;
}

std::string FolderOf(const std::string& path)
{
    const auto separator = path.rfind('/');
    return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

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

void TInstallJournal::AddFolders(const std::vector<std::string>& parts)
{
    for (size_t count = 1; count <= parts.size(); ++count) {
        const std::string relative = Join(parts, count);
        if (foldersCreated_.contains(relative))
            continue;
        const std::string path = InBase(relative);
        TFileInfo info;
        if (const TFileKind kind = KindOf(path, true, info); kind != TFileKind::Missing) {
            if (kind != TFileKind::Folder)
                Fail(path, "Not a directory");
            continue;
        }
        steps_.push_back({TChange::FolderCreated, relative, {}, {}});
        foldersCreated_.insert(relative);
    }
}

void TInstallJournal::AddFile(const std::string& staged, const std::vector<std::string>& parts,
                              std::optional<unsigned> mode, bool replace)
{
    AddFolders({parts.begin(), parts.end() - 1});
    const std::string relative = Join(parts, parts.size());
    const std::string target = InBase(relative);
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
    if (const int error = SetMode(staged, finalMode))
        Fail(target, error);
    const std::string name = BaseName(staged);
    steps_.push_back({exists ? TChange::FileReplaced : TChange::FileAdded, relative, name, exists ? "old-" + name : ""});
}

void TInstallJournal::Write() const
{
    std::string text = Header;
    for (const TStep& step : steps_) {
        text += static_cast<char>(step.Change);
        for (const std::string* field : {&step.Target, &step.Staged, &step.Backup})
            text += *field + '\0';
        text += '\n';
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
        Rename(target, InStaging(step.Backup), target);
        Rename(InStaging(step.Staged), target, target);
        break;
    case TChange::FileAdded:
        Rename(InStaging(step.Staged), target, target);
        break;
    }
}

std::vector<std::string> TInstallJournal::FoldersTouched() const
{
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
    for (const std::string& folder : FoldersTouched())
        SyncFolder(folder);
    StopPoint("renamed");
    AppendSynced(TStagingFolder::JournalPathOf(stagingDir_), CommitMark, false);
}

TInstallJournal::TState TInstallJournal::Load()
{
    steps_.clear();
    const std::string path = TStagingFolder::JournalPathOf(stagingDir_);
    TFileHandle file;
    if (const int error = OpenForReading(path, file)) {
        if (IsMissing(error))
            return TState::Missing;
        Fail(path, error);
    }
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
        TStep step{static_cast<TChange>(text[at++]), {}, {}, {}};
        for (std::string* field : {&step.Target, &step.Staged, &step.Backup}) {
            const size_t end = text.find('\0', at);
            if (end == std::string::npos)
                return steps_.clear(), TState::Missing;
            *field = text.substr(at, end - at);
            at = end + 1;
        }
        if (at >= text.size() || text[at++] != '\n')
            return steps_.clear(), TState::Missing;
        steps_.push_back(std::move(step));
    }
    if (at >= text.size())
        return steps_.clear(), TState::Missing;
    return text.compare(at + EndOfList.size(), std::string::npos, CommitMark) == 0 ? TState::Committed
                                                                                   : TState::Written;
}

bool TInstallJournal::Rollback() noexcept
{
    failure_.clear();
    const auto undo = [this](const std::string& path, int error) {
        if (error && !IsMissing(error) && failure_.empty())
            failure_ = "Cannot undo the update of \"" + ShownPath(path) + "\": " + SystemMessage(error);
    };
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
        const std::string target = InBase(step->Target);
        switch (step->Change) {
        case TChange::FolderCreated:
            undo(target, RemoveFolder(target));
            break;
        case TChange::FileAdded:
            // A staged file still in the staging folder never reached its place.
            if (!Exists(InStaging(step->Staged)))
                undo(target, RemoveFile(target));
            break;
        case TChange::FileReplaced:
            if (Exists(InStaging(step->Backup)))
                undo(target, MoveWaiting(InStaging(step->Backup), target));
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
