#pragma once
#include "platform/framework/Mutex.h"
#include "platform/framework/Workers.h"
#include "platform/install/Staging.h"
#include "platform/install/Unchanged.h"
#include "platform/manifest/Manifest.h"
#include "platform/manifest/PiecePlan.h"
#include "platform/zip/ZipArchive.h"

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// An entry as its local header describes it, and where its data was staged.
struct TLocalEntry : TDeclaredEntry {
    // The staged file's number in the staging folder, once its data inflated
    // to the size and CRC the header declares; none otherwise, and for folders.
    std::optional<uint32_t> Staged;
};

// Stages the files of a zip archive from their local headers, while the
// archive is still being written if need be, on worker threads. They run at
// the normal priority: lowered, they starve behind a player's other programs,
// and so does the window's thread when it waits for one of them to let go of
// the lock they share.
//
// Local headers are only the archive's word about itself: the installation
// takes a staged file only where the central directory names it with the same
// sizes and CRC. The walk stops at anything it does not take on (a prefix,
// data descriptors, encryption, methods TEntryData does not inflate, a disk
// running short of room); once the archive is complete, StageLeft stages
// what it left from the directory's offsets, through the same code.
//
// The headers' bytes are read as platform/zip/LocalHeader.h says; this class
// keeps the threads, the waiting for bytes still to arrive, the disk's room
// and the staged files.
//
// An entry whose installed file (named by `installedPath` for the entry's
// name, on the worker threads; empty for none) holds the entry's bytes is not
// staged: its data is only checked, and TResult::Unchanged tells which file it
// found. The installed file is compared as the entry inflates, and read no
// further than its first byte that differs; the staged file then starts with
// the installed bytes before it.
//
// While the workers stage, one more thread puts a staged file on disk each
// time some tens of MB more are staged: each such flush also has the disk
// keep what it was handed before, so the sync before the renames finds little
// left. Those flushes promise nothing; that sync stays the one that counts.
class TLocalStager {
public:
    using TInstalledPath = std::function<std::string(const std::string& name)>;
    TLocalStager(const std::string& archivePath, TStagingFolder& staging, TInstalledPath installedPath = {});
    // Stops the walk and waits for the workers and for a flush under way,
    // dispatching no events.
    ~TLocalStager();
    TLocalStager(const TLocalStager&) = delete;
    TLocalStager& operator=(const TLocalStager&) = delete;

    // From the thread writing the archive: the length it will have, how much
    // of it is written, or that its bytes will not come in one pass from the
    // start, which ends the walk.
    void Expect(uint64_t total);
    void Arrived(uint64_t bytes);
    void Abandon();

    struct TResult {
        std::deque<TLocalEntry> Entries;
        // Whether the walk went through every local header to the central directory.
        bool Whole = false;
        // Instead of staged files, by their index in Entries: the installed
        // files that hold the entries' bytes already, once the data checked
        // out as for staging. Kept apart, as most entries have none.
        std::map<size_t, TInstalledFile> Unchanged;
    };
    // Once the archive is complete, from the thread that installs it: marks it
    // complete, waits for the walk and the workers to end, dispatching events
    // meanwhile, but not for a flush under way (the destructor does), and
    // returns the entries in archive order; none when the
    // archive's bytes did not come in one pass (Abandon). What failed a
    // thread, other than a file it could not write, raises here: EZipError
    // as the archive's reading raised it, EInstallError for the rest (out of
    // memory, say).
    TResult Finish();

    // Once Finish() has returned, on the window's thread, dispatching events:
    // stages an entry the walk did not take from its data in `archive`, the
    // archive file open for reading (its local header at `headerOffset`),
    // compared with the installed file at `installed` (when not empty) as the
    // workers compare. Returns that file when it holds the entry's bytes
    // (nothing is staged then); otherwise the data is staged file number
    // `staged`. Raises EZipError, in libzip's words, for an encrypted entry, a
    // method TEntryData does not read, or data that does not check out; and
    // EInstallError when the staged file cannot be written.
    std::optional<TInstalledFile> StageLeft(const TFileHandle& archive, const TZipEntry& entry,
                                            uint64_t headerOffset, uint32_t staged, const std::string& installed);

    // The same for an update installed from its signed manifest: stages the
    // entry from its record in `archive`, its bytes where `layout` places
    // them, whose local header must agree with
    // the manifest's `listed`, and whose bytes must inflate to its size, CRC
    // and SHA-256. Raises EPieceMismatch naming the entry when they do not, or
    // are not there; EZipError when the staged file cannot be written.
    std::optional<TInstalledFile> StageRecord(const TFileHandle& archive, const TPieceLayout& layout,
                                              const TManifestEntry& listed, const TZipEntry& entry, uint32_t staged,
                                              const std::string& installed);
    // Rebuilds the file of a chunked entry as staged file `staged`, chunk by
    // chunk in order: copied from the installed file at `installed` (never
    // through a link) or inflated alone from `archive`, each checked against
    // its SHA-256, then the whole file against the manifest's `listed`. Raises
    // as StageRecord does.
    void StageChunks(const TFileHandle& archive, const TPieceLayout& layout, const TManifestEntry& listed,
                     const std::vector<TRebuildChunk>& chunks, uint32_t staged, const std::string& installed);

private:
    // The stored data read at a time.
    static constexpr size_t PieceSize = 256 * 1024;

    struct TJob {
        size_t Entry;
        uint64_t DataOffset;
        unsigned Method;
        uint32_t Staged;
    };

    // How an entry's data turned out: staged or unchanged, or why not.
    enum class TCheck { Good, Unread, Changed, TooLong, Invalid, Unfinished, WrongCrc, WrongSize, WrongDigest };
    using TReadPiece = std::function<bool(uint64_t offset, char* data, size_t count)>;

    // Runs a thread's work; what it throws ends the staging and waits for Finish().
    void Guarded(void (TLocalStager::*work)()) EXCLUDES(mutex_);
    void Walk() EXCLUDES(mutex_);
    // Whether the walk reached the central directory.
    bool WalkFrom(const TFileHandle& file) EXCLUDES(mutex_);
    void Work() EXCLUDES(mutex_);
    void Settle() noexcept EXCLUDES(mutex_);
    // Whether the entry's data checked out. It goes to the staged file, unless
    // the file at `installed` (when not empty) holds every byte of it: then
    // `unchanged` tells which file that was, and nothing is staged.
    bool StageEntry(const TJob& job, const TLocalEntry& entry, const TFileHandle& archive, std::vector<char>& piece,
                    const std::string& installed, std::optional<TInstalledFile>& unchanged) EXCLUDES(mutex_);
    // The one way an entry's data is inflated, checked, compared and staged,
    // for the workers and StageLeft alike: its stored data at `dataOffset`,
    // read through `read`, goes to staged file number `staged` unless the
    // installed file holds every byte of it; events are dispatched between the
    // inflated pieces when `dispatch`, and the inflated bytes go to `digest` when
    // given. Raises EInstallError when the staged file cannot be written.
    TCheck StageData(const TReadPiece& read, uint64_t dataOffset, unsigned method, const TDeclaredEntry& entry,
                     uint32_t staged, std::vector<char>& piece, const std::string& installed,
                     std::optional<TInstalledFile>& unchanged, bool dispatch, TSha256Hash* digest = nullptr);
    // StageData on the window's thread, once more without the installed file
    // when it changed meanwhile; checks the SHA-256 when `sha256` is given.
    // What did not check out, or was found unchanged, leaves no staged file.
    TCheck StageOnce(const TReadPiece& read, uint64_t dataOffset, unsigned method, const TDeclaredEntry& entry,
                     uint32_t staged, const std::string& installed, std::optional<TInstalledFile>& unchanged,
                     const TSha256* sha256 = nullptr);
    // Waits until the archive holds `end` bytes; false when it never will or the walk is stopped.
    bool WaitFor(uint64_t end) EXCLUDES(mutex_);
    bool ReadFully(const TFileHandle& file, uint64_t offset, char* data, size_t count);
    bool RoomFor(uint64_t size) EXCLUDES(mutex_);

    std::string archivePath_;
    TStagingFolder& staging_;
    TInstalledPath installedPath_;

    TMutex mutex_;
    TCondition changed_;
    // State below is protected by mutex_.
    uint64_t expected_ GUARDED_BY(mutex_) = 0;
    bool expectedKnown_ GUARDED_BY(mutex_) = false;
    uint64_t arrived_ GUARDED_BY(mutex_) = 0;
    // The fewest bytes a waiting thread needs before it can go on.
    uint64_t wanted_ GUARDED_BY(mutex_) = UINT64_MAX;
    bool complete_ GUARDED_BY(mutex_) = false;
    bool stopped_ GUARDED_BY(mutex_) = false;
    bool abandoned_ GUARDED_BY(mutex_) = false;
    bool walked_ GUARDED_BY(mutex_) = false;
    bool whole_ GUARDED_BY(mutex_) = false;
    uint64_t queuedBytes_ GUARDED_BY(mutex_) = 0;
    // Bytes staged since the last flush, and the staged file the next one takes.
    uint64_t unsettled_ GUARDED_BY(mutex_) = 0;
    std::optional<uint32_t> toSettle_ GUARDED_BY(mutex_);
    std::deque<TJob> jobs_ GUARDED_BY(mutex_);
    std::deque<TLocalEntry> entries_ GUARDED_BY(mutex_);
    std::map<size_t, TInstalledFile> unchanged_ GUARDED_BY(mutex_);
    std::exception_ptr failure_ GUARDED_BY(mutex_);

    // The walk and the workers, whose end Finish() waits for, and apart from
    // them the thread that flushes staged files; none without threads to spare.
    std::optional<TWorkers> stagers_;
    std::optional<TWorkers> settler_;

    // StageLeft's alone, on the installing thread once the others are done.
    std::vector<char> leftPiece_;
};

} // namespace platform
