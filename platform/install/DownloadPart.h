#pragma once
#include "platform/framework/FileHandle.h"
#include "platform/framework/Mutex.h"
#include "platform/framework/Stream.h"
#include "platform/framework/Workers.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// What is known of a download cut short, kept beside the bytes that arrived,
// so that the next run can ask the same copy for the rest.
struct TDownloadPart {
    std::string Url;          // the copy it came from
    std::string ETag;         // the answer's validators, empty when it gave none
    std::string LastModified;
    std::string Version;      // the offered version it was for
    int64_t Total = 0;        // the archive's whole length
    int64_t Length = 0;       // the bytes of it kept
    uint32_t Crc = 0;         // the CRC-32 of those bytes
    int64_t Saved = 0;        // when this was noted, in seconds since 1970
    // The bytes are the pieces of the archive an update from its manifest
    // fetched, one after the other, not the archive's first bytes: Total and
    // Length count those pieces.
    bool Pieces = false;
};

// The hidden folder ".kalmoor-download" in the game folder that keeps one
// download cut short, or a whole archive whose installation a held file
// stopped: its bytes as they arrived, never sized beyond them, and a note
// saying what they are (a whole one's length is its total). The note is replaced whole, so a kill finds the
// old one or the new one. Note() and Keep() raise EInstallError naming the path.
// The game folder may be writable by others: a link, a junction or anything
// else planted at the folder's name or its files' names is never followed,
// and kept bytes or a note that are no regular file of one name count as none.
class TPartFolder {
public:
    explicit TPartFolder(const std::string& baseDir);

    static constexpr const char* Name = ".kalmoor-download";
    // The longest note read; a real one takes a few hundred bytes.
    static constexpr size_t NoteLimit = 4096;
    const std::string& Path() const { return path_; }
    // The file of the kept bytes.
    std::string KeptPath() const { return path_ + "/part"; }

    // Notes what is known of the archive being downloaded now, waiting a little
    // (MoveWaiting, without dispatching) while another program reads the note.
    // Whatever stands at the folder's name and is no folder is removed first.
    void Note(const TDownloadPart& part) const;
    // The note, or none when there is none or it cannot be read. Never waits:
    // a named pipe reads as none.
    std::optional<TDownloadPart> Noted() const;
    // The size of the kept bytes; -1 when there are none.
    int64_t KeptSize() const;
    // Moves the archive's file into the folder, where it waits for the next
    // run; the folder must be there (Note() makes it).
    void Keep(const std::string& archive) const;
    // Puts the kept bytes back as the file `archive`, cut to the noted length,
    // when they are still what the note says (its length and CRC). Anything
    // else removes the folder and returns none. Dispatches events meanwhile.
    std::optional<TDownloadPart> Restore(const std::string& archive) const;
    // Removes the folder and everything in it; a link in its place goes itself.
    void Remove() const noexcept;

private:
    std::string NotePath() const { return path_ + "/note"; }
    // Whether the folder is there as a folder of its own, not a link.
    bool IsThere() const;

    std::string path_;
};

// The size of an open regular file that has no other name; -1 for anything
// else. A second name would make a file outside the updater's folders, such
// as a save game, change with the part: what the updater keeps is only ever this.
int64_t OwnFileSize(const TFileHandle& file);

// Writes a download's notes on a thread of its own while the archive arrives:
// replacing a note waits for the disk, a few hundred ms when it is busy with
// the staged files, and the window's thread, which downloads, must not wait.
// A note handed over replaces one still waiting to be written; one that cannot
// be written is tried again a second later unless a newer one has come, and
// the download goes on all the same.
class TPartNotes {
public:
    explicit TPartNotes(const TPartFolder& folder);
    // Waits for the note being written and drops any still waiting.
    ~TPartNotes();
    TPartNotes(const TPartNotes&) = delete;
    TPartNotes& operator=(const TPartNotes&) = delete;

    // Hands the note over and returns at once; without a thread to be had, it
    // is written here. After Close(), nothing more is written.
    void Post(const TDownloadPart& part);
    // Ends the writing once the download is over, and returns at once: a note
    // still waiting is dropped, and `last` is written after the note under
    // way, or, without one, the folder is removed, on the notes' thread;
    // without one, here.
    void Close(const std::optional<TDownloadPart>& last);
    // Waits for what Close() handed over, dispatching events: whether it succeeded.
    bool Wait();
    // Close(last), then Wait().
    bool Finish(const std::optional<TDownloadPart>& last);

private:
    enum class TPhase { Writing, Closing, Stopped };

    // The writing, on the notes' thread (or in Close() without one): until
    // Close() or the destructor ends it.
    void Run() EXCLUDES(mutex_);
    // Whether the writing has something to do: a note handed over, or its end.
    bool Woken() const REQUIRES(mutex_) { return phase_ != TPhase::Writing || waiting_; }

    const TPartFolder& folder_;
    TMutex mutex_;
    TCondition changed_;
    // State below is protected by mutex_.
    std::optional<TDownloadPart> waiting_ GUARDED_BY(mutex_);
    std::optional<TDownloadPart> last_ GUARDED_BY(mutex_);
    TPhase phase_ GUARDED_BY(mutex_) = TPhase::Writing;
    bool done_ GUARDED_BY(mutex_) = false;
    // The notes' thread, set by the constructor; none when no thread could be had.
    std::optional<TWorkers> writer_;
};

// Passes the archive on to its file, and keeps the CRC-32 of what was written
// in one pass from the start. The file is never sized ahead of the bytes
// written (a size set is only checked against the free room and reported by
// Size()), so that a kill leaves a part holding just what arrived. Once a
// size is set, every 200th of it (64 KiB to 8 MiB), OnCheckpoint hears how far
// the part is and its CRC, after the bytes are written; what it raises passes
// through Write. SetSize raises EDiskFull as KeepRoom does.
class TPartStream : public TStreamFilter {
public:
    // `present` bytes with CRC `crc` are in the file already.
    TPartStream(TStream& target, const std::string& fileName, int64_t present, uint32_t crc);

    std::function<void(int64_t length, uint32_t crc)> OnCheckpoint;

    int64_t Size() const override;
    void SetSize(int64_t size) override;
    void Write(const char* data, size_t count) override;

    // The bytes written in one pass from the start, and their CRC; a length
    // of 0 when they were not written so.
    int64_t Length() const { return inOrder_ ? length_ : 0; }
    uint32_t Crc() const { return crc_; }

private:
    std::string fileName_;
    int64_t declared_ = 0;
    int64_t length_ = 0;
    uint32_t crc_ = 0;
    bool inOrder_ = true;
    int64_t nextCheckpoint_ = 0;
};

} // namespace platform
