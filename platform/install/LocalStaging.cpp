#include "platform/install/LocalStaging.h"
#include "platform/framework/DiskSpace.h"
#include "platform/framework/Dispatch.h"
#include "platform/framework/ShownPath.h"
#include "platform/install/InstallError.h"
#include "platform/install/StopPoint.h"
#include "platform/zip/EntryData.h"
#include "platform/zip/EntryName.h"
#include "platform/zip/LocalHeader.h"
#include "platform/zip/ZipError.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace platform {
namespace {

// Staged bytes between two flushes made while staging: a disk writes that much
// in a fraction of a second, and the flushes then cost little of its time.
constexpr uint64_t SettleStep = 64ull * 1024 * 1024;

unsigned WorkerCount()
{
    // hardware_concurrency() may return 0 when the count is unknown, which gives one worker; 16
    // cores give four.
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

} // namespace

TLocalStager::TLocalStager(const std::string& archivePath, TStagingFolder& staging, TInstalledPath installedPath)
    : archivePath_(archivePath), staging_(staging), installedPath_(std::move(installedPath))
{
    const unsigned workers = WorkerCount();
    try {
        // The walk, and each worker, keeps its thread until the staging ends.
        stagers_.emplace(1 + workers);
        settler_.emplace();
    } catch (const std::system_error&) {
        // Without threads to spare, the installation stages everything itself.
        stagers_.reset();
        Abandon();
        return;
    }
    try {
        stagers_->Schedule([this] { Guarded(&TLocalStager::Walk); });
        for (unsigned index = 0; index < workers; ++index)
            stagers_->Schedule([this] { Guarded(&TLocalStager::Work); });
        settler_->Schedule([this] { Settle(); });
    } catch (...) {
        // Out of memory: what started ends before the members go.
        Abandon();
        stagers_.reset();
        settler_.reset();
        throw;
    }
}

TLocalStager::~TLocalStager()
{
    {
        const TMutexLock lock(mutex_);
        stopped_ = true;
    }
    changed_.NotifyAll();
    stagers_.reset();
    settler_.reset();
}

void TLocalStager::Expect(uint64_t total)
{
    const TMutexLock lock(mutex_);
    expected_ = total;
    expectedKnown_ = true;
}

void TLocalStager::Arrived(uint64_t bytes)
{
    {
        const TMutexLock lock(mutex_);
        arrived_ = bytes;
        // Waking the workers for every piece of the download would cost more
        // than it brings: only once one of them can go on.
        if (arrived_ < wanted_)
            return;
        wanted_ = UINT64_MAX;
    }
    changed_.NotifyAll();
}

void TLocalStager::Abandon()
{
    {
        const TMutexLock lock(mutex_);
        stopped_ = true;
        abandoned_ = true;
    }
    changed_.NotifyAll();
}

TLocalStager::TResult TLocalStager::Finish()
{
    {
        // An archive written before the stager started is all there.
        std::error_code error;
        const uint64_t size = std::filesystem::file_size(FsPath(archivePath_), error);
        const TMutexLock lock(mutex_);
        if (!error && size > arrived_ && !expectedKnown_)
            arrived_ = size;
    }
    {
        const TMutexLock lock(mutex_);
        complete_ = true;
    }
    changed_.NotifyAll();
    // The walk and the workers only: a flush under way is only a head start,
    // and can take a while on a busy disk; the destructor waits for it.
    if (stagers_)
        WhileDispatching(*stagers_);
    const TMutexLock lock(mutex_);
    if (failure_) {
        try {
            std::rethrow_exception(failure_);
        } catch (const std::bad_alloc&) {
            throw EInstallError("not enough memory to install the update");
        } catch (const EZipError&) {
            throw;
        } catch (const std::exception& error) {
            throw EInstallError(error.what());
        }
    }
    // Bytes written over again may differ from those staged: none of it counts.
    if (abandoned_)
        return {};
    // Handed over, not copied: an archive may hold hundreds of thousands of entries.
    return {std::move(entries_), whole_, std::move(unchanged_)};
}

bool TLocalStager::WaitFor(uint64_t end)
{
    const TMutexLock lock(mutex_);
    while (!stopped_ && !complete_ && arrived_ < end) {
        wanted_ = std::min(wanted_, end);
        changed_.Wait(mutex_);
    }
    return !stopped_ && arrived_ >= end;
}

bool TLocalStager::ReadFully(const TFileHandle& file, uint64_t offset, char* data, size_t count)
{
    while (count > 0) {
        // A read may return fewer bytes than asked for, so the loop goes on from there; the end of
        // the file counts as a failure.
        const int64_t got = ReadAt(file, offset, data, count);
        if (got <= 0)
            return false;
        data += got;
        count -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

bool TLocalStager::RoomFor(uint64_t size)
{
    uint64_t still = 0;
    {
        const TMutexLock lock(mutex_);
        // Without a length to come, the archive's own room is unknown.
        if (!complete_ && !expectedKnown_)
            return false;
        if (!complete_ && expected_ > arrived_)
            still = expected_ - arrived_;
        still += queuedBytes_;
    }
    try {
        KeepRoom(staging_.Path(), still > UINT64_MAX - size ? UINT64_MAX : still + size);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TLocalStager::Guarded(void (TLocalStager::*work)())
{
    try {
        (this->*work)();
    } catch (...) {
        const TMutexLock lock(mutex_);
        if (!failure_)
            failure_ = std::current_exception();
        stopped_ = true;
        // The workers wait for the walk's end.
        if (work == &TLocalStager::Walk)
            walked_ = true;
    }
    changed_.NotifyAll();
}

void TLocalStager::Walk()
{
    TFileHandle file;
    OpenForReading(archivePath_, file);
    const bool whole = WalkFrom(file);
    {
        const TMutexLock lock(mutex_);
        walked_ = true;
        whole_ = whole;
    }
    changed_.NotifyAll();
}

bool TLocalStager::WalkFrom(const TFileHandle& file)
{
    uint64_t offset = 0;
    while (file) {
        char fixed[LocalHeaderSize];
        if (!WaitFor(offset + 4) || !ReadFully(file, offset, fixed, 4))
            return false;
        if (const TRecord record = RecordAt(fixed); record != TRecord::LocalHeader)
            return record == TRecord::AfterTheEntries;
        if (!WaitFor(offset + LocalHeaderSize) || !ReadFully(file, offset, fixed, LocalHeaderSize))
            return false;
        TLocalHeader header(fixed);
        if (!header.Readable())
            return false;
        const uint64_t dataOffset = offset + header.Length();
        std::string names(header.Length() - LocalHeaderSize, '\0');
        if (!WaitFor(dataOffset) || !ReadFully(file, offset + LocalHeaderSize, names.data(), names.size()) ||
            !header.TakeNames(names))
            return false;
        const TLocalEntry entry{header.Entry, {}};
        // A name the installation refuses is not worth staging.
        try {
            const TEntryPath path = ParseEntryName(entry.Name);
            if (!path.Parts.empty() && IsReservedName(path.Parts[0]))
                return false;
        } catch (const EZipError&) {
            return false;
        }
        if (dataOffset + entry.CompressedSize < dataOffset)
            return false;
        const bool folder = entry.Name.back() == '/' || entry.Name.back() == '\\';
        if (!folder && !RoomFor(entry.Size))
            return false;
        {
            const TMutexLock lock(mutex_);
            entries_.push_back(entry);
            if (!folder) {
                jobs_.push_back({entries_.size() - 1, dataOffset, header.Method, staging_.NewNumber()});
                queuedBytes_ += entry.Size;
            }
        }
        changed_.NotifyAll();
        offset = dataOffset + entry.CompressedSize;
    }
    return false;
}

void TLocalStager::Work()
{
    TFileHandle file;
    OpenForReading(archivePath_, file);
    std::vector<char> piece(PieceSize);
    for (;;) {
        TJob job;
        TLocalEntry entry;
        {
            const TMutexLock lock(mutex_);
            while (!stopped_ && !walked_ && jobs_.empty())
                changed_.Wait(mutex_);
            if (stopped_ || jobs_.empty())
                break;
            job = jobs_.front();
            jobs_.pop_front();
            entry = entries_[job.Entry];
        }
        // Named here rather than by the walk: a queue of hundreds of thousands of paths would take room.
        const std::string installed = installedPath_ ? installedPath_(entry.Name) : std::string();
        std::optional<TInstalledFile> unchanged;
        const bool staged = file && StageEntry(job, entry, file, piece, installed, unchanged);
        bool settle = false;
        {
            const TMutexLock lock(mutex_);
            queuedBytes_ -= entry.Size;
            if (staged && unchanged) {
                unchanged_.emplace(job.Entry, *unchanged);
            } else if (staged) {
                entries_[job.Entry].Staged = job.Staged;
                unsettled_ += entry.Size;
                settle = unsettled_ >= SettleStep;
                if (settle) {
                    unsettled_ = 0;
                    toSettle_ = job.Staged;
                }
            }
        }
        if (settle)
            changed_.NotifyAll();
        if (staged && !unchanged)
            StopPoint("staging");
    }
}

void TLocalStager::Settle() noexcept
{
    try {
        for (;;) {
            uint32_t staged;
            {
                const TMutexLock lock(mutex_);
                // Once the archive is complete, the sync before the renames comes next and does it all.
                while (!stopped_ && !complete_ && !toSettle_)
                    changed_.Wait(mutex_);
                if (stopped_ || complete_)
                    break;
                staged = *toSettle_;
                toSettle_.reset();
            }
            // A file that cannot be flushed here fails that sync too, which reports it.
            FlushFileAt(staging_.PathOf(staged));
        }
    } catch (const std::exception&) {
        // Out of memory for a path: the flushes are only a head start.
    }
}

TLocalStager::TCheck TLocalStager::StageData(const TReadPiece& read, uint64_t dataOffset, unsigned method,
                                             const TDeclaredEntry& entry, uint32_t staged, std::vector<char>& piece,
                                             const std::string& installed, std::optional<TInstalledFile>& unchanged,
                                             bool dispatch, TSha256Hash* digest)
{
    std::optional<TInstalledComparison> compared;
    if (!installed.empty())
        compared.emplace(installed, entry.Size);
    // Made only once the entry's bytes differ from the installed file's.
    std::optional<TStagedFile> file;
    if (!compared || !compared->Same())
        file.emplace(staging_.PathOf(staged), entry.Name);
    TEntryData data(method);
    bool valid = true, tooLong = false, copied = true;
    // The CRC of the bytes before the piece at hand while they equal the installed file's.
    uint32_t sameCrc = 0;
    uint64_t at = 0;
    while (valid && at < entry.CompressedSize) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(piece.size(), entry.CompressedSize - at));
        if (!read(dataOffset + at, piece.data(), count))
            return TCheck::Unread;
        valid = data.Feed(piece.data(), count, [&](const char* out, size_t size) {
            // Pieces that inflate to much come out in many parts: events go between the parts.
            if (dispatch)
                ProcessMessagesPaced();
            // Never more than declared: the disk's room was counted by it.
            if (!valid || data.Size() > entry.Size) {
                tooLong = tooLong || valid;
                valid = false;
                return;
            }
            if (digest)
                digest->Update(out, size);
            if (!file) {
                compared->Take(out, size);
                if (compared->Same()) {
                    sameCrc = data.Crc();
                    return;
                }
                // The staged file starts with the installed file's bytes
                // before this piece, which must be the entry's own.
                file.emplace(staging_.PathOf(staged), entry.Name);
                uint32_t copiedCrc = 0;
                const auto write = [&file](const char* bytes, size_t length) { file->Write(bytes, length); };
                if (!compared->Copy(data.Size() - size, write, copiedCrc) || copiedCrc != sameCrc) {
                    copied = valid = false;
                    return;
                }
            }
            file->Write(out, size);
        }) && valid;
        at += count;
    }
    if (!copied)
        return TCheck::Changed;
    if (tooLong)
        return TCheck::TooLong;
    if (!valid)
        return TCheck::Invalid;
    // Deflate64 cut short is invalid data to its inflater; the others end where the CRC tells.
    if (!data.Done() && method == 9)
        return TCheck::Unfinished;
    if (data.Crc() != entry.Crc)
        return TCheck::WrongCrc;
    if (data.Size() != entry.Size)
        return TCheck::WrongSize;
    if (!data.Done())
        return TCheck::Unfinished;
    if (file) {
        file->StartWriteback();
        file->Close();
        return TCheck::Good;
    }
    // Every byte of the entry equalled the installed file's.
    unchanged = compared->Found();
    return unchanged ? TCheck::Good : TCheck::Changed;
}

bool TLocalStager::StageEntry(const TJob& job, const TLocalEntry& entry, const TFileHandle& archive,
                              std::vector<char>& piece, const std::string& installed,
                              std::optional<TInstalledFile>& unchanged)
{
    const auto read = [&](uint64_t offset, char* data, size_t count) {
        return WaitFor(offset + count) && ReadFully(archive, offset, data, count);
    };
    // Mostly a disk that is full or a file-size limit: the installation
    // meets it again and says so; more staging would only make it worse.
    const auto stop = [this] {
        {
            const TMutexLock lock(mutex_);
            stopped_ = true;
        }
        changed_.NotifyAll();
    };
    bool staged = false;
    try {
        staged = StageData(read, job.DataOffset, job.Method, entry, job.Staged, piece, installed, unchanged, false) ==
                 TCheck::Good;
    } catch (const EZipError&) {
        stop();
    } catch (const EInstallError&) {
        stop();
    }
    if (!staged || unchanged)
        RemoveFile(staging_.PathOf(job.Staged));
    return staged;
}

TLocalStager::TCheck TLocalStager::StageOnce(const TReadPiece& read, uint64_t dataOffset, unsigned method,
                                             const TDeclaredEntry& entry, uint32_t staged,
                                             const std::string& installed, std::optional<TInstalledFile>& unchanged,
                                             const TSha256* sha256)
{
    leftPiece_.resize(PieceSize);
    std::optional<TSha256Hash> digest;
    if (sha256)
        digest.emplace();
    const auto stage = [&](const std::string& compared) {
        // Events are dispatched between pieces, as this runs on the window's thread.
        TCheck check = StageData(read, dataOffset, method, entry, staged, leftPiece_, compared, unchanged, true,
                                 digest ? &*digest : nullptr);
        if (digest) {
            const TSha256 found = digest->Finish();
            if (check == TCheck::Good && found != *sha256)
                check = TCheck::WrongDigest;
        }
        return check;
    };
    TCheck check = stage(installed);
    // An installed file that changed while it was compared is no help: the entry is staged whole.
    if (check == TCheck::Changed)
        check = stage({});
    if (check != TCheck::Good || unchanged)
        RemoveFile(staging_.PathOf(staged));
    return check;
}

std::optional<TInstalledFile> TLocalStager::StageLeft(const TFileHandle& archive, const TZipEntry& entry,
                                                      uint64_t headerOffset, uint32_t staged,
                                                      const std::string& installed)
{
    RefuseUnreadable(entry);
    const auto read = [&](uint64_t offset, char* data, size_t count) {
        return archive && ReadFully(archive, offset, data, count);
    };
    // The directory's check found the local header there, agreeing with its record.
    char fixed[LocalHeaderSize];
    if (!read(headerOffset, fixed, sizeof fixed) || RecordAt(fixed) != TRecord::LocalHeader)
        ThrowDataFault(entry.Name, TDataFault::Unread);
    const uint64_t dataOffset = headerOffset + TLocalHeader(fixed).Length();
    std::optional<TInstalledFile> unchanged;
    switch (StageOnce(read, dataOffset, entry.Method, entry, staged, installed, unchanged)) {
    case TCheck::Good:
        return unchanged;
    case TCheck::Unread:
    case TCheck::Changed:
        ThrowDataFault(entry.Name, TDataFault::Unread);
    case TCheck::TooLong:
        throw EZipError("entry \"" + ShownName(entry.Name) + "\" holds more data than the " +
                        std::to_string(entry.Size) + " bytes it declares");
    case TCheck::Invalid:
        ThrowDataFault(entry.Name, entry.Method == 8 ? TDataFault::Deflate : TDataFault::Invalid);
    case TCheck::Unfinished:
        ThrowDataFault(entry.Name, TDataFault::Invalid);
    case TCheck::WrongCrc:
    case TCheck::WrongDigest:
        ThrowDataFault(entry.Name, TDataFault::Crc);
    case TCheck::WrongSize:
        break;
    }
    ThrowDataFault(entry.Name, TDataFault::Size);
}

} // namespace platform
