#include "platform/install/DownloadPart.h"
#include "platform/framework/Dispatch.h"
#include "platform/framework/DiskSpace.h"
#include "platform/framework/ShownPath.h"
#include "platform/install/FileSystem.h"
#include "platform/install/InstallError.h"
#include "platform/install/Locks.h"
#include "platform/zip/EntryData.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <sstream>
#include <system_error>
#include <vector>

namespace platform {
namespace {

constexpr size_t ReadBlock = 1 << 20;
// A kill loses at most this share of the archive, and this many bytes.
constexpr int64_t CheckpointsPerArchive = 200;
constexpr int64_t LargestCheckpoint = 8 << 20;
constexpr int64_t SmallestCheckpoint = 64 << 10;
// A note that could not be written is tried again after this, unless a newer one comes first.
constexpr auto NoteRetryPause = std::chrono::seconds(1);

// Raises the system's error unless there is none.
void Check(int error, const std::string& what, const std::string& path)
{
    if (error)
        throw EInstallError(PathMessage(what, path, SystemMessage(error)));
}

bool Number(const std::string& text, int64_t& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits with at most a leading minus, so "12x" and an empty value
    // fail. Negative numbers pass here, and the caller checks the range.
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

int64_t CheckpointInterval(int64_t total)
{
    // An archive of 100 MiB gives 512 KiB, between the bounds; one of 4 MiB would give about 21
    // KiB and is raised to 64 KiB, and one of 4 GiB would give about 20 MiB and is lowered to 8
    // MiB.
    return std::clamp(total / CheckpointsPerArchive, SmallestCheckpoint, LargestCheckpoint);
}

// A value fit for one line of the note.
bool OneLine(const std::string& value)
{
    return value.find_first_of("\r\n") == std::string::npos;
}

// Opens one of the folder's own files, never through a link: -1 unless it is
// a regular file of one name, else its size.
int64_t OpenOwn(const std::string& path, bool change, TFileHandle& file)
{
    if ((change ? OpenForChanging(path, file) : OpenForReadingNoFollow(path, file)) != 0)
        return -1;
    return OwnFileSize(file);
}

// Reads a note's text, as Note() writes it: none unless every field is there and well formed.
std::optional<TDownloadPart> ParseNote(const std::string& text)
{
    std::istringstream lines(text);
    TDownloadPart part;
    int64_t crc = -1;
    unsigned fields = 0;
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            return std::nullopt;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        bool known = true;
        if (key == "url")
            part.Url = value;
        else if (key == "etag")
            part.ETag = value;
        else if (key == "last-modified")
            part.LastModified = value;
        else if (key == "version")
            part.Version = value;
        else if (key == "total")
            known = Number(value, part.Total);
        else if (key == "length")
            known = Number(value, part.Length);
        else if (key == "crc")
            known = Number(value, crc) && crc >= 0 && crc <= UINT32_MAX;
        else if (key == "saved")
            known = Number(value, part.Saved);
        else if (key == "pieces") {
            known = value == "1" && !part.Pieces;
            part.Pieces = true;
        } else
            known = false;
        if (!known)
            return std::nullopt;
        ++fields;
    }
    // A note of pieces has one line more.
    if (fields != (part.Pieces ? 9u : 8u) || part.Length <= 0 || part.Length > part.Total)
        return std::nullopt;
    part.Crc = static_cast<uint32_t>(crc);
    return part;
}

} // namespace

TPartFolder::TPartFolder(const std::string& baseDir) : path_((baseDir.empty() ? "." : baseDir) + "/" + Name) {}

bool TPartFolder::IsThere() const
{
    TFileInfo info;
    return Inspect(path_, false, info) == 0 && info.Kind == TFileKind::Folder;
}

void TPartFolder::Note(const TDownloadPart& part) const
{
    if (!OneLine(part.Url) || !OneLine(part.ETag) || !OneLine(part.LastModified) || !OneLine(part.Version))
        throw EInstallError("A download cannot be noted with a value of more than one line");
    if (!IsThere()) {
        // A link in the folder's place goes; a file there stays and the note fails.
        TFileInfo info;
        if (Inspect(path_, false, info) == 0 && info.Kind == TFileKind::Other)
            RemoveTree(path_);
        Check(MakeFolder(path_), "Cannot create the folder", path_);
        HideFolder(path_);
    }
    std::ostringstream text;
    text << "url=" << part.Url << "\netag=" << part.ETag << "\nlast-modified=" << part.LastModified
         << "\nversion=" << part.Version << "\ntotal=" << part.Total << "\nlength=" << part.Length
         << "\ncrc=" << part.Crc << "\nsaved=" << part.Saved << "\n" << (part.Pieces ? "pieces=1\n" : "");
    const std::string fresh = NotePath() + ".new";
    const std::string bytes = text.str();
    // One a kill left behind goes first.
    RemoveFile(fresh);
    {
        TFileHandle file;
        Check(CreateNewFile(fresh, file), "Cannot write", fresh);
        Check(WriteAll(file, bytes.data(), bytes.size()), "Cannot write", fresh);
    }
    Check(MoveWaiting(fresh, NotePath()), "Cannot write", NotePath());
}

std::optional<TDownloadPart> TPartFolder::Noted() const
{
    TFileHandle file;
    const int64_t size = IsThere() ? OpenOwn(NotePath(), false, file) : -1;
    if (size < 0 || size > static_cast<int64_t>(NoteLimit))
        return std::nullopt;
    // Read to its end, in case it grew since: the limit holds for what is read.
    std::string text(NoteLimit + 1, '\0');
    size_t length = 0;
    while (length < text.size()) {
        const int64_t got = ReadAt(file, length, text.data() + length, text.size() - length);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        length += static_cast<size_t>(got);
    }
    if (length > NoteLimit)
        return std::nullopt;
    text.resize(length);
    return ParseNote(text);
}

int64_t TPartFolder::KeptSize() const
{
    TFileHandle file;
    return IsThere() ? OpenOwn(KeptPath(), false, file) : -1;
}

void TPartFolder::Keep(const std::string& archive) const
{
    // Never into a link in the folder's place.
    Check(IsThere() ? MovePath(archive, KeptPath()) : MissingError, "Cannot keep", archive);
}

std::optional<TDownloadPart> TPartFolder::Restore(const std::string& archive) const
{
    std::optional<TDownloadPart> part = Noted();
    bool valid = part.has_value();
    {
        TFileHandle file;
        valid = valid && OpenOwn(KeptPath(), true, file) >= part->Length;
        // Bytes a power cut lost, or anybody changed, would spoil the whole archive.
        std::vector<char> block(valid ? ReadBlock : 0);
        uint32_t crc = 0;
        for (int64_t at = 0; valid && at < part->Length;) {
            const size_t count = static_cast<size_t>(std::min<int64_t>(ReadBlock, part->Length - at));
            const int64_t got = ReadAt(file, static_cast<uint64_t>(at), block.data(), count);
            if (got <= 0) {
                valid = false;
                break;
            }
            crc = Crc32(crc, block.data(), static_cast<size_t>(got));
            at += got;
            ProcessMessagesPaced();
        }
        valid = valid && crc == part->Crc && CutFile(file, static_cast<uint64_t>(part->Length)) == 0;
    }
    // Moved once closed, which every system allows.
    valid = valid && MovePath(KeptPath(), archive) == 0;
    if (!valid) {
        Remove();
        return std::nullopt;
    }
    return part;
}

void TPartFolder::Remove() const noexcept
{
    RemoveTree(path_);
}

int64_t OwnFileSize(const TFileHandle& file)
{
    TFileStamp stamp;
    std::uint64_t links = 0;
    if (StampOf(file, stamp) != 0 || !stamp.Regular || LinkCountOf(file, links) != 0 || links != 1)
        return -1;
    return static_cast<int64_t>(stamp.Size);
}

TPartNotes::TPartNotes(const TPartFolder& folder) : folder_(folder)
{
    try {
        writer_.emplace();
    } catch (const std::system_error&) {
        // Post writes each note itself.
        return;
    }
    writer_->Schedule([this] { Run(); });
}

TPartNotes::~TPartNotes()
{
    {
        const TMutexLock lock(mutex_);
        if (phase_ == TPhase::Writing)
            phase_ = TPhase::Stopped;
        waiting_.reset();
    }
    changed_.NotifyAll();
    writer_.reset();
}

void TPartNotes::Post(const TDownloadPart& part)
{
    {
        const TMutexLock lock(mutex_);
        if (phase_ != TPhase::Writing)
            return;
        if (writer_)
            waiting_ = part;
    }
    if (writer_) {
        changed_.NotifyAll();
        return;
    }
    try {
        folder_.Note(part);
    } catch (const std::exception&) {
        // The next checkpoint tries again.
    }
}

void TPartNotes::Close(const std::optional<TDownloadPart>& last)
{
    {
        const TMutexLock lock(mutex_);
        phase_ = TPhase::Closing;
        waiting_.reset();
        last_ = last;
    }
    changed_.NotifyAll();
    if (!writer_)
        Run();
}

bool TPartNotes::Wait()
{
    if (writer_)
        WhileDispatching(*writer_);
    const TMutexLock lock(mutex_);
    return done_;
}

bool TPartNotes::Finish(const std::optional<TDownloadPart>& last)
{
    Close(last);
    return Wait();
}

void TPartNotes::Run()
{
    for (;;) {
        std::optional<TDownloadPart> note;
        {
            const TMutexLock lock(mutex_);
            while (!Woken())
                changed_.Wait(mutex_);
            if (phase_ != TPhase::Writing)
                break;
            note.swap(waiting_);
        }
        try {
            folder_.Note(*note);
        } catch (const std::exception&) {
            // At a stall no later checkpoint comes to carry it: it is tried again.
            const auto retry = std::chrono::steady_clock::now() + NoteRetryPause;
            const TMutexLock lock(mutex_);
            while (!Woken())
                if (!changed_.WaitUntil(mutex_, retry))
                    break;
            if (!Woken())
                waiting_ = std::move(note);
        }
    }
    std::optional<TDownloadPart> last;
    {
        const TMutexLock lock(mutex_);
        // The destructor only stops the writing.
        if (phase_ != TPhase::Closing)
            return;
        last.swap(last_);
    }
    bool done = true;
    try {
        if (last)
            folder_.Note(*last);
        else
            folder_.Remove();
    } catch (const std::exception&) {
        done = false;
    }
    const TMutexLock lock(mutex_);
    done_ = done;
}

TPartStream::TPartStream(TStream& target, const std::string& fileName, int64_t present, uint32_t crc)
    : TStreamFilter(target), fileName_(fileName), length_(present), crc_(crc)
{
}

int64_t TPartStream::Size() const
{
    return std::max(declared_, target_.Size());
}

void TPartStream::SetSize(int64_t size)
{
    const int64_t held = target_.Size();
    if (size < held) {
        // Starting over, as after a redirect or a site that sends the whole archive again.
        target_.SetSize(size);
        if (size < length_) {
            inOrder_ = size == 0;
            length_ = 0;
            crc_ = 0;
        }
    } else if (size > held) {
        KeepRoom(fileName_, static_cast<uint64_t>(size - held));
    }
    declared_ = size;
    nextCheckpoint_ = length_ + CheckpointInterval(size);
}

void TPartStream::Write(const char* data, size_t count)
{
    // Compared before the write moves the position. A write anywhere but at the end of the counted
    // bytes stops the counting, though the data still goes to the target.
    if (target_.Position() != length_)
        inOrder_ = false;
    target_.Write(data, count);
    if (!inOrder_)
        return;
    // Reached only when the target took the bytes, so a write that raises leaves length and CRC as
    // they were.
    crc_ = Crc32(crc_, data, count);
    length_ += static_cast<int64_t>(count);
    if (length_ >= nextCheckpoint_ && declared_ > 0) {
        // Reckoned from the length reached, so one large write that passes several intervals makes
        // a single call.
        nextCheckpoint_ = length_ + CheckpointInterval(declared_);
        if (OnCheckpoint)
            OnCheckpoint(length_, crc_);
    }
}

} // namespace platform
