/*
 * Plans an update as a list of small steps, carries them out by rename and mkdir, and can reverse
 * them. AddFolders and AddFile fill steps_ with parents before children, and Apply records the
 * list before running Make on each step in order. After a restart, Load rebuilds steps_ from the
 * journal and Rollback walks it backwards. No progress is recorded per step: Rollback tells how
 * far a file step got by what still lies in the staging folder. That folder must share a file
 * system with the base folder, because rename cannot cross between two.
 */
#include "platform/install/InstallJournal.h"
#include "platform/framework/Dispatch.h"
#include "platform/framework/ShownPath.h"
#include "platform/install/Durable.h"
#include "platform/install/Staging.h"
#include "platform/zip/EntryName.h"
#include "platform/zip/ZipError.h"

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
// Cannot be mistaken for a step, whose records start with D, A or R.
const std::string EndOfList = "E\n";
const std::string CommitMark = "C\n";

[[noreturn]] void Fail(const std::string& path, int error)
{
    throw EZipError("Cannot update \"" + ShownPath(path) + "\": " + std::strerror(error));
}

// shownPath is the file in the game folder, so an error names that and not a staging name.
void Rename(const std::string& from, const std::string& to, const std::string& shownPath)
{
    if (std::rename(from.c_str(), to.c_str()) != 0)
        Fail(shownPath, errno);
}

// lstat looks at the link itself, so a dangling link still counts as existing.
bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string FolderOf(const std::string& path)
{
    const auto separator = path.rfind('/');
    return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is returned.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

void WriteAll(int fd, const std::string& bytes, const std::string& shownPath)
{
    size_t done = 0;
    // write may accept only part of the bytes, so the loop resumes at the first one not yet
    // written.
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

void TInstallJournal::AddFolders(const std::vector<std::string>& parts)
{
    for (size_t count = 1; count <= parts.size(); ++count) {
        const std::string relative = JoinParts(parts, count);
        // A planned folder is not on disk yet, so stat would report it missing again. A second
        // step for it would make mkdir fail with EEXIST.
        if (foldersCreated_.contains(relative))
            continue;
        const std::string path = InBase(relative);
        struct stat st {};
        // stat follows links, so a link to a folder serves as that folder and needs no step.
        if (::stat(path.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                Fail(path, ENOTDIR);
            continue;
        }
        if (errno != ENOENT)
            Fail(path, errno);
        steps_.push_back({TChange::FolderCreated, relative, {}, {}});
        foldersCreated_.insert(relative);
    }
}

void TInstallJournal::AddFile(const std::string& staged, const std::vector<std::string>& parts,
                              std::optional<unsigned> mode, bool replace)
{
    // The last part is the file's name, so parts must not be empty.
    AddFolders({parts.begin(), parts.end() - 1});
    const std::string relative = JoinParts(parts, parts.size());
    const std::string target = InBase(relative);
    struct stat st {};
    // lstat makes a link at the target count as the thing to replace, not the file it points to.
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
    // The mode is set while the file is still staged, so it arrives in its place with the final
    // one.
    if (::chmod(staged.c_str(), finalMode) != 0)
        Fail(target, errno);
    // The backup shares the staging folder with the staged files, so the prefix keeps the names
    // apart: staged "17" gets the backup "old-17".
    const std::string name = BaseName(staged);
    steps_.push_back({exists ? TChange::FileReplaced : TChange::FileAdded, relative, name, exists ? "old-" + name : ""});
}

void TInstallJournal::Write() const
{
    std::string text = Header;
    for (const TStep& step : steps_) {
        text += static_cast<char>(step.Change);
        // All three fields are written even when empty, since Load reads by position. Adding a/b
        // from "17" gives A, a/b, NUL, 17, NUL, NUL and a line break.
        for (const std::string* field : {&step.Target, &step.Staged, &step.Backup})
            text += *field + '\0';
        text += '\n';
    }
    text += EndOfList;
    AppendSynced(TStagingFolder::JournalPathOf(stagingDir_), text, true);
    // AppendSynced has put the journal's bytes on disk; syncing the folder does the same for its
    // name, before any step is made.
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
        // Between the two renames the target is missing. A run that ends there leaves the backup
        // in the staging folder, which is what Rollback looks for.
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
        // Stops once, halfway with odd counts rounded up: of 5 steps, after the third.
        if (i + 1 == (steps_.size() + 1) / 2)
            StopPoint("renames");
        ProcessMessages();
    }
    // The folders must be on disk before the commit mark. Otherwise a power cut could keep the
    // mark but lose renames, and Load would report a finished update.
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
    // Reads records until the end line. Running out of text inside a record or before that line
    // clears steps_ and counts as no journal.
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
    // Whatever follows the end line must be exactly the mark. A mark cut off after "C" therefore
    // leaves the state at Written, which can still be undone.
    return text.compare(at + EndOfList.size(), std::string::npos, CommitMark) == 0 ? TState::Committed
                                                                                   : TState::Written;
}

bool TInstallJournal::Rollback() noexcept
{
    failure_.clear();
    // ENOENT means there is nothing left to undo, as on a repeated rollback. Only the first
    // failure is kept, and the remaining steps are still tried.
    const auto undo = [this](const std::string& path, bool done) {
        if (!done && errno != ENOENT && failure_.empty())
            failure_ = "Cannot undo the update of \"" + ShownPath(path) + "\": " + std::strerror(errno);
    };
    // Backwards, so files leave a created folder before rmdir, which removes only empty ones.
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
        const std::string target = InBase(step->Target);
        switch (step->Change) {
        case TChange::FolderCreated:
            undo(target, ::rmdir(target.c_str()) == 0);
            break;
        case TChange::FileAdded:
            // A staged file still in the staging folder never reached its place.
            if (!Exists(InStaging(step->Staged)))
                undo(target, ::unlink(target.c_str()) == 0);
            break;
        case TChange::FileReplaced:
            // A backup exists only if the old file was moved aside; renaming it back also replaces
            // a new file already there. Without one, the target was never moved or is already
            // restored.
            if (Exists(InStaging(step->Backup)))
                undo(target, std::rename(InStaging(step->Backup).c_str(), target.c_str()) == 0);
            break;
        }
    }
    // The folders this run created are gone again once the undo is complete.
    for (const std::string& folder : FoldersTouched()) {
        // SyncFolder may throw, and an exception leaving a noexcept function would end the
        // process, so it is turned into a failure text.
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
