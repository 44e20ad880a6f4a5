#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {

// The changes an installation makes to the game folder. They are planned
// first, then written to a journal file in the staging folder and synced
// before the first of them is made, and a commit mark follows the last one.
// So a run cut short by a kill or a power cut can be undone at the next
// start from the journal alone. Failures raise EInstallError naming the path and
// the system's reason.
class TInstallJournal {
public:
    // What an earlier run left in its staging folder. A journal is Untrusted
    // when it names anything this class would not have written: a target that
    // is no plain path below the base folder, or staged and backup names other
    // than the ones it gives, or when it is no regular file (a link, never
    // followed, or a pipe). Nothing in it may then be acted on.
    enum class TState { Missing, Written, Committed, Untrusted };

    TInstallJournal(std::string baseDir, std::string stagingDir);

    // Plans each missing folder of the path below the base folder, whose
    // parts are joined by "/".
    void AddFolders(const std::string& path);
    // Plans moving the file of that name in the staging folder to its place,
    // keeping a file already there aside. Without an archive mode it takes
    // the replaced file's mode, else 0644. With replace false an existing
    // file stays and the staged one is dropped.
    void AddFile(const std::string& staged, std::string path, std::optional<unsigned> mode, bool replace);

    // Writes the journal, makes the planned changes, puts the folders they
    // touched on disk and writes the commit mark. A file another program holds
    // is waited for a moment, dispatching events. On failure the changes made
    // so far stay, for Rollback().
    void Apply();

    // Reads the journal an earlier run left in the staging folder; one cut
    // short while it was written reads as Missing.
    TState Load();

    // Undoes whatever part of the changes was made, latest first, and puts the
    // folders on disk. Repeating it after a partial undo finishes the job.
    // False when something could not be undone; Failure() then says what.
    bool Rollback() noexcept;
    const std::string& Failure() const { return failure_; }

private:
    enum class TChange : char { FolderCreated = 'D', FileAdded = 'A', FileReplaced = 'R' };
    // One per entry of an update with hundreds of thousands: kept small.
    struct TStep {
        TChange Change;
        std::string Target; // relative to the base folder
        std::string Staged; // the name inside the staging folder; the old file is kept as "old-" and that name
    };

    static std::string BackupOf(const TStep& step) { return "old-" + step.Staged; }
    static bool Plausible(TChange change, const std::string& target, const std::string& staged,
                          const std::string& backup);
    std::string InBase(const std::string& relative) const { return baseDir_ + "/" + relative; }
    std::string InStaging(const std::string& name) const { return stagingDir_ + "/" + name; }
    void Write() const;
    void Make(const TStep& step);
    std::vector<std::string> FoldersTouched() const;

    std::string baseDir_;
    std::string stagingDir_;
    std::vector<TStep> steps_;
    // The folders steps_ creates: looked up for every file of an update with thousands.
    std::set<std::string> foldersCreated_;
    std::string failure_;
};

} // namespace platform
