#include "platform/install/InstallJournal.h"
#include "platform/framework/Dispatch.h"
#include "platform/framework/ShownPath.h"
#include "platform/install/DiskSync.h"
#include "platform/install/Staging.h"
#include "platform/install/StopPoint.h"
#include "platform/zip/EntryName.h"
#include "platform/zip/ZipError.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Fields end in a NUL, which no path holds; a record ends in a line break.
const std::string Header = "kalmoor-update-journal 1\n";
const std::string EndOfList = "E\n";
const std::string CommitMark = "C\n";

[[noreturn]] void Fail(const std::string& path, int error)
{
    throw EZipError("Cannot update \"" + ShownPath(path) + "\": " + std::strerror(error));
}

void Rename(const std::string& from, const std::string& to, const std::string& shownPath)
{
    if (std::rename(from.c_str(), to.c_str()) != 0)
        Fail(shownPath, errno);
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void WriteAll(int fd, const std::string& bytes, const std::string& shownPath)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            Fail(shownPath, errno);
        done += static_cast<size_t>(written);
    }
}

// Appends to a journal file (creating it when asked) and puts it on disk.
void AppendSynced(const std::string& path, const std::string& bytes, bool create)
{
    const TFileHandle file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0),
                                  0600));
    if (!file)
        Fail(path, errno);
    WriteAll(file.Get(), bytes, path);
    SyncFile(file.Get(), path);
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
        struct stat st {};
        if (::stat(full.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                Fail(full, ENOTDIR);
            continue;
        }
        if (errno != ENOENT)
            Fail(full, errno);
        steps_.push_back({TChange::FolderCreated, relative, {}});
        foldersCreated_.insert(relative);
    }
}

void TInstallJournal::AddFile(const std::string& staged, std::string path, std::optional<unsigned> mode,
                              bool replace)
{
    AddFolders(FolderOf(path));
    const std::string target = InBase(path);
    struct stat st {};
    const bool exists = ::lstat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT)
        Fail(target, errno);
    if (exists && !replace)
        return;
    // Moving a folder aside would let a file take its place.
    if (exists && S_ISDIR(st.st_mode))
        Fail(target, EISDIR);

    // A game executable replaced from an archive made on Windows stays executable.
    const unsigned finalMode = mode ? *mode : exists && S_ISREG(st.st_mode) ? st.st_mode & 07777 : 0644;
    if (::chmod(InStaging(staged).c_str(), finalMode) != 0)
        Fail(target, errno);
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
        if (::mkdir(target.c_str(), 0755) != 0)
            Fail(target, errno);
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
    const TFileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file && errno == ENOENT)
        return TState::Missing;
    if (!file)
        Fail(path, errno);
    std::string text;
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(file.Get(), buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            Fail(path, errno);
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
    // The names TStagingFolder::NewName gives.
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
    const auto undo = [this](const std::string& path, bool done) {
        if (!done && errno != ENOENT && failure_.empty())
            failure_ = "Cannot undo the update of \"" + ShownPath(path) + "\": " + std::strerror(errno);
    };
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
        const std::string target = InBase(step->Target);
        switch (step->Change) {
        case TChange::FolderCreated:
            // Something the update did not put there (a file the game wrote, say)
            // stays where it is, and so does its folder: the old files are all back.
            undo(target, ::rmdir(target.c_str()) == 0 || errno == ENOTEMPTY || errno == EEXIST);
            break;
        case TChange::FileAdded:
            // A staged file still in the staging folder never reached its place.
            if (!Exists(InStaging(step->Staged)))
                undo(target, ::unlink(target.c_str()) == 0);
            break;
        case TChange::FileReplaced:
            if (Exists(InStaging(BackupOf(*step))))
                undo(target, std::rename(InStaging(BackupOf(*step)).c_str(), target.c_str()) == 0);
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
