#include "platform/install/LocalStaging.h"
#include "platform/framework/DiskSpace.h"
#include "platform/framework/Dispatch.h"
#include "platform/install/StopPoint.h"
#include "platform/zip/EntryData.h"
#include "platform/zip/EntryName.h"
#include "platform/zip/NameEncoding.h"
#include "platform/zip/ZipError.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace platform {
namespace {

constexpr uint32_t LocalSignature = 0x04034b50;
// What may follow the last entry's data: the central directory, or the end
// records of an archive without entries.
constexpr uint32_t EndSignatures[] = {0x02014b50, 0x06054b50, 0x06064b50};
constexpr size_t LocalHeaderSize = 30;
constexpr uint16_t Encrypted = 0x0001, DataDescriptor = 0x0008, StrongEncryption = 0x0040;
constexpr uint32_t Zip64Marker = 0xffffffff;
constexpr size_t PieceSize = 256 * 1024;
// Room kept free beyond the archive's rest and the staged files, for the
// journal, the renames' folder entries and whatever else writes to the disk.
constexpr uint64_t Reserve = 64ull * 1024 * 1024;

uint64_t Le(const char* data, int bytes)
{
    uint64_t value = 0;
    for (int index = bytes - 1; index >= 0; --index)
        value = value << 8 | static_cast<unsigned char>(data[index]);
    return value;
}

// The sizes from the zip64 field of a local header, for those the header marks as too large.
bool Zip64Sizes(const std::string& extra, uint64_t& size, uint64_t& compressedSize)
{
    for (size_t at = 0; at + 4 <= extra.size();) {
        const uint64_t id = Le(&extra[at], 2), length = Le(&extra[at + 2], 2);
        if (at + 4 + length > extra.size())
            return false;
        if (id == 1) {
            size_t field = at + 4;
            for (uint64_t* value : {&size, &compressedSize}) {
                if (*value != Zip64Marker)
                    continue;
                if (field + 8 > at + 4 + length)
                    return false;
                *value = Le(&extra[field], 8);
                field += 8;
            }
            return true;
        }
        at += 4 + length;
    }
    return false;
}

unsigned WorkerCount()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

} // namespace

TLocalStager::TLocalStager(const std::string& archivePath, TStagingFolder& staging, TInstalledPath installedPath)
    : archivePath_(archivePath), staging_(staging), installedPath_(std::move(installedPath))
{
    const unsigned workers = WorkerCount();
    working_ = workers;
    try {
        threads_.emplace_back(&TLocalStager::Guarded, this, &TLocalStager::Walk);
        for (unsigned index = 0; index < workers; ++index)
            threads_.emplace_back(&TLocalStager::Guarded, this, &TLocalStager::Work);
    } catch (const std::system_error&) {
        // Without threads to spare, the installation stages everything itself.
        Abandon();
        for (std::thread& thread : threads_)
            thread.join();
        threads_.clear();
        walked_ = true;
        working_ = 0;
    }
}

TLocalStager::~TLocalStager()
{
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_)
        if (thread.joinable())
            thread.join();
}

void TLocalStager::Expect(uint64_t total)
{
    const std::lock_guard lock(mutex_);
    expected_ = total;
    expectedKnown_ = true;
}

void TLocalStager::Arrived(uint64_t bytes)
{
    {
        const std::lock_guard lock(mutex_);
        arrived_ = bytes;
        // Waking the workers for every piece of the download would cost more
        // than it brings: only once one of them can go on.
        if (arrived_ < wanted_)
            return;
        wanted_ = UINT64_MAX;
    }
    changed_.notify_all();
}

void TLocalStager::Abandon()
{
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        abandoned_ = true;
    }
    changed_.notify_all();
}

TLocalStager::TResult TLocalStager::Finish()
{
    {
        // An archive written before the stager started is all there.
        std::error_code error;
        const uint64_t size = std::filesystem::file_size(FsPath(archivePath_), error);
        const std::lock_guard lock(mutex_);
        if (!error && size > arrived_ && !expectedKnown_)
            arrived_ = size;
    }
    {
        const std::lock_guard lock(mutex_);
        complete_ = true;
    }
    changed_.notify_all();
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (changed_.wait_for(lock, std::chrono::milliseconds(5), [this] { return walked_ && working_ == 0; }))
                break;
        }
        ProcessMessagesPaced();
    }
    for (std::thread& thread : threads_)
        thread.join();
    if (failure_) {
        try {
            std::rethrow_exception(failure_);
        } catch (const std::bad_alloc&) {
            throw EZipError("not enough memory to install the update");
        } catch (const std::exception& error) {
            throw EZipError(error.what());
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
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
        if (stopped_ || complete_ || arrived_ >= end)
            return true;
        wanted_ = std::min(wanted_, end);
        return false;
    });
    return !stopped_ && arrived_ >= end;
}

bool TLocalStager::ReadFully(const TFileHandle& file, uint64_t offset, char* data, size_t count)
{
    while (count > 0) {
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
        const std::lock_guard lock(mutex_);
        // Without a length to come, the archive's own room is unknown.
        if (!complete_ && !expectedKnown_)
            return false;
        if (!complete_ && expected_ > arrived_)
            still = expected_ - arrived_;
        still += queuedBytes_;
    }
    try {
        const uint64_t free = DiskFree(staging_.Path());
        return free >= Reserve && free - Reserve >= still && free - Reserve - still >= size;
    } catch (const std::exception&) {
        return false;
    }
}

void TLocalStager::Guarded(void (TLocalStager::*work)())
{
    try {
        (this->*work)();
    } catch (...) {
        {
            const std::lock_guard lock(mutex_);
            if (!failure_)
                failure_ = std::current_exception();
            stopped_ = true;
        }
        changed_.notify_all();
        // The thread is done either way; Finish() waits for every one of them.
        const std::lock_guard lock(mutex_);
        if (work == &TLocalStager::Walk)
            walked_ = true;
        else
            --working_;
    }
    changed_.notify_all();
}

void TLocalStager::Walk()
{
    TFileHandle file;
    OpenForReading(archivePath_, file);
    const bool whole = WalkFrom(file);
    {
        const std::lock_guard lock(mutex_);
        walked_ = true;
        whole_ = whole;
    }
    changed_.notify_all();
}

bool TLocalStager::WalkFrom(const TFileHandle& file)
{
    bool whole = false;
    uint64_t offset = 0;
    while (file) {
        char header[LocalHeaderSize];
        if (!WaitFor(offset + 4) || !ReadFully(file, offset, header, 4))
            break;
        const uint64_t signature = Le(header, 4);
        if (signature != LocalSignature) {
            whole = std::find(std::begin(EndSignatures), std::end(EndSignatures), signature) != std::end(EndSignatures);
            break;
        }
        if (!WaitFor(offset + LocalHeaderSize) || !ReadFully(file, offset, header, LocalHeaderSize))
            break;
        const uint64_t flags = Le(header + 6, 2), method = Le(header + 8, 2);
        TLocalEntry entry{{}, Le(header + 22, 4), Le(header + 18, 4), static_cast<uint32_t>(Le(header + 14, 4)), {}};
        const uint64_t nameLength = Le(header + 26, 2), extraLength = Le(header + 28, 2);
        if ((flags & (Encrypted | DataDescriptor | StrongEncryption)) != 0 || !TEntryData::Supported(method))
            break;
        const uint64_t dataOffset = offset + LocalHeaderSize + nameLength + extraLength;
        std::string names(nameLength + extraLength, '\0');
        if (!WaitFor(dataOffset) || !ReadFully(file, offset + LocalHeaderSize, names.data(), names.size()))
            break;
        entry.Name = DecodedEntryName(names.substr(0, nameLength), static_cast<uint16_t>(flags), names.substr(nameLength));
        // A name the installation refuses is not worth staging.
        try {
            const TEntryPath path = ParseEntryName(entry.Name);
            if (!path.Parts.empty() && IsReservedName(path.Parts[0]))
                break;
        } catch (const EZipError&) {
            break;
        }
        if ((entry.Size == Zip64Marker || entry.CompressedSize == Zip64Marker) &&
            !Zip64Sizes(names.substr(nameLength), entry.Size, entry.CompressedSize))
            break;
        if ((method == 0 && entry.CompressedSize != entry.Size) || dataOffset + entry.CompressedSize < dataOffset)
            break;
        const bool folder = entry.Name.back() == '/' || entry.Name.back() == '\\';
        if (!folder && !RoomFor(entry.Size))
            break;
        {
            const std::lock_guard lock(mutex_);
            entries_.push_back(entry);
            if (!folder) {
                jobs_.push_back({entries_.size() - 1, dataOffset, static_cast<unsigned>(method), staging_.NewNumber()});
                queuedBytes_ += entry.Size;
            }
        }
        changed_.notify_all();
        offset = dataOffset + entry.CompressedSize;
    }
    return whole;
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
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopped_ || walked_ || !jobs_.empty(); });
            if (stopped_ || jobs_.empty())
                break;
            job = jobs_.front();
            jobs_.pop_front();
            entry = entries_[job.Entry];
        }
        // Named here rather than by the walk: a queue of hundreds of thousands of paths would take room.
        const std::string installed = installedPath_ ? installedPath_(entry.Name) : std::string();
        const std::optional<TInstalledFile> unchanged =
            installed.empty() ? std::nullopt : SameContent(installed, entry.Size, entry.Crc);
        const bool staged = file && StageEntry(job, entry, file, piece, unchanged.has_value());
        {
            const std::lock_guard lock(mutex_);
            queuedBytes_ -= entry.Size;
            if (staged && unchanged)
                unchanged_.emplace(job.Entry, *unchanged);
            else if (staged)
                entries_[job.Entry].Staged = job.Staged;
        }
        if (staged && !unchanged)
            StopPoint("staging");
    }
    {
        const std::lock_guard lock(mutex_);
        --working_;
    }
    changed_.notify_all();
}

bool TLocalStager::StageEntry(const TJob& job, const TLocalEntry& entry, const TFileHandle& archive,
                              std::vector<char>& piece, bool unchanged)
{
    bool staged = false;
    try {
        std::optional<TStagedFile> file;
        if (!unchanged)
            file.emplace(staging_.PathOf(job.Staged), entry.Name);
        TEntryData data(job.Method);
        bool valid = true;
        uint64_t at = 0;
        while (valid && at < entry.CompressedSize) {
            const size_t count = static_cast<size_t>(std::min<uint64_t>(piece.size(), entry.CompressedSize - at));
            if (!WaitFor(job.DataOffset + at + count) || !ReadFully(archive, job.DataOffset + at, piece.data(), count))
                break;
            valid = data.Feed(piece.data(), count, [&](const char* out, size_t size) {
                // Never more than declared: the disk's room was counted by it.
                if (data.Size() > entry.Size)
                    valid = false;
                else if (file)
                    file->Write(out, size);
            }) && valid;
            at += count;
        }
        staged = valid && at == entry.CompressedSize && data.Done() && data.Size() == entry.Size &&
                 data.Crc() == entry.Crc;
        if (staged && file) {
            file->StartWriteback();
            file->Close();
        }
    } catch (const EZipError&) {
        // Mostly a disk that is full or a file-size limit: the installation
        // meets it again and says so; more staging would only make it worse.
        {
            const std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        staged = false;
    }
    if (!staged || unchanged)
        RemoveFile(staging_.PathOf(job.Staged));
    return staged;
}

} // namespace platform
