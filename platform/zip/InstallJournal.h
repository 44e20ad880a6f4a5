#pragma once
#include <optional>
#include <string>
#include <vector>

namespace platform {

class TStagingFolder;

// Puts staged files in place by renames and remembers every change, so that
// Rollback() can return the game folder to exactly what it was.
// Failures raise EZipError naming the path and the system's reason.
class TInstallJournal {
public:
    TInstallJournal(std::string baseDir, TStagingFolder& staging);

    // Creates each missing folder of the path below the base folder.
    void MakeFolders(const std::vector<std::string>& parts);
    // Moves the staged file to its place, keeping a file already there aside.
    // Without an archive mode it takes the replaced file's mode, else 0644.
    // With replace false an existing file stays and the staged one is dropped.
    void PlaceFile(const std::string& staged, const std::vector<std::string>& parts,
                   std::optional<unsigned> mode, bool replace);

    // Undoes every change, latest first. False when something could not be undone.
    bool Rollback() noexcept;

private:
    enum class TChange { FolderCreated, FileAdded, FileReplaced };
    struct TStep {
        TChange Change;
        std::string Path;
        std::string Backup;
    };

    std::string PathOf(const std::vector<std::string>& parts, size_t count) const;

    std::string baseDir_;
    TStagingFolder& staging_;
    std::vector<TStep> steps_;
};

} // namespace platform
