#pragma once
#include "platform/install/Durable.h"

#include <cstddef>
#include <string>

namespace platform {

// A hidden folder inside the game folder that holds the new files until they
// are all complete, and the replaced ones until the update has gone through.
// Being on the same file system, its files move into place by renames.
// It is locked for as long as it exists here, so that the start-up recovery
// of another updater leaves it alone. It is removed with everything in it,
// its journal first, unless Keep() was called.
class TStagingFolder {
public:
    explicit TStagingFolder(const std::string& baseDir);
    ~TStagingFolder();
    TStagingFolder(const TStagingFolder&) = delete;
    TStagingFolder& operator=(const TStagingFolder&) = delete;

    const std::string& Path() const { return path_; }
    // Where the installation keeps the list of its changes.
    static std::string JournalPathOf(const std::string& folder) { return folder + "/journal"; }
    // The names every staging folder in the game folder starts with.
    static constexpr const char* NamePrefix = ".kalmoor-update-";
    // A fresh name inside the folder for a file that is yet to be made.
    std::string NewName();
    // Puts every file written so far on disk, with the folder's entries:
    // a rename then never exposes a file whose bytes a power cut could lose.
    void Sync() const;
    // Leaves the folder behind, for when it holds the only copy of a replaced file.
    void Keep() { keep_ = true; }

private:
    std::string path_;
    TFileHandle lock_;
    unsigned next_ = 0;
    bool keep_ = false;
};

// Removes a staging folder: its journal first, so that a removal cut short
// leaves nothing to undo. Dispatches pending events between entries unless
// told not to, as on a thread other than the window's. False when something
// could not be removed.
bool RemoveStagingFolder(const std::string& path, bool dispatch = true) noexcept;

// A new file written in full; errors name the entry it comes from.
class TStagedFile {
public:
    TStagedFile(const std::string& path, const std::string& entryName);
    ~TStagedFile();
    TStagedFile(const TStagedFile&) = delete;
    TStagedFile& operator=(const TStagedFile&) = delete;

    void Write(const char* data, size_t count);
    // Starts putting the bytes written on disk without waiting for it, so that
    // the sync before the renames finds less left to do.
    void StartWriteback();
    // Closes now, so that a late write error is reported.
    void Close();

private:
    [[noreturn]] void Fail(int error) const;

    std::string entryName_;
    int fd_ = -1;
};

} // namespace platform
