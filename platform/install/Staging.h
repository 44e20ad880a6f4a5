#pragma once
#include "platform/install/Locks.h"

#include <cstddef>
#include <cstdint>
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
    // Raises EInstallError when the folder cannot be made or locked; one made but
    // not locked stays behind empty, for the next start's recovery. Waits,
    // without dispatching events, while another updater holds the game
    // folder's scan lock.
    explicit TStagingFolder(const std::string& baseDir);
    ~TStagingFolder();
    TStagingFolder(const TStagingFolder&) = delete;
    TStagingFolder& operator=(const TStagingFolder&) = delete;

    const std::string& Path() const { return path_; }
    // Where the installation keeps the list of its changes.
    static std::string JournalPathOf(const std::string& folder) { return folder + "/journal"; }
    // The names every staging folder in the game folder starts with.
    static constexpr const char* NamePrefix = ".kalmoor-update-";
    // A fresh number for a file inside the folder that is yet to be made: its
    // name. An update may hold hundreds of thousands; a number is kept in little room.
    uint32_t NewNumber() { return next_++; }
    std::string PathOf(uint32_t number) const { return path_ + "/" + std::to_string(number); }
    // Puts every file written so far on disk, with the folder's entries:
    // a rename then never exposes a file whose bytes a power cut could lose.
    // Raises EInstallError (see DiskSync.h).
    void Sync() const;
    // Leaves the folder behind, for when it holds the only copy of a replaced file.
    void Keep() { keep_ = true; }
    // Hands the lock over to whoever removes the kept folder.
    TFileHandle TakeLock() { return std::move(lock_); }

private:
    std::string path_;
    TFileHandle lock_;
    uint32_t next_ = 0;
    bool keep_ = false;
};

// Whether a name in the game folder starts with the staging folders' prefix,
// the part folder's name or the stamps file's, in any letter case, as the game
// folder's file system may ignore it: a staging folder holds the journal and
// the files of an update under way, which the next start's recovery acts on;
// the part folder holds a download cut short and the note the next run goes
// on from; the stamps tell the next update which files need no reading. No
// archive entry and no journal may name any of them.
bool IsReservedName(const std::string& name);

// Removes a staging folder: its journal first, so that a removal cut short
// leaves nothing to undo, and the folder itself last, once its lock is given
// up. Dispatches pending events between entries unless told not to, as on a
// thread other than the window's. False when something could not be removed.
bool RemoveStagingFolder(const std::string& path, TFileHandle lock, bool dispatch = true) noexcept;

// A new file written in full. Every failure raises EInstallError naming the entry
// it comes from and the system's reason; what was written stays, inside the
// staging folder.
class TStagedFile {
public:
    TStagedFile(const std::string& path, const std::string& entryName);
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
    TFileHandle file_;
};

} // namespace platform
