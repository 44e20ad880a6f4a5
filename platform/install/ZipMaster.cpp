#include "platform/install/ZipMaster.h"
#include "platform/framework/Dispatch.h"
#include "platform/framework/ShownPath.h"
#include "platform/framework/Stream.h"
#include "platform/install/ExtractPlan.h"
#include "platform/install/FileSystem.h"
#include "platform/install/InstallError.h"
#include "platform/install/InstallJournal.h"
#include "platform/install/LocalStaging.h"
#include "platform/install/Staging.h"
#include "platform/install/StopPoint.h"
#include "platform/install/Unchanged.h"
#include "platform/zip/EntryName.h"
#include "platform/zip/ZipArchive.h"
#include "platform/zip/ZipError.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace platform {
namespace {

// Passes the archive on to its file and tells the stager how far it is written.
class TArrivalStream : public TStreamFilter {
public:
    // The first `present` bytes of the archive are written already.
    TArrivalStream(TStream& target, TLocalStager& stager, uint64_t present)
        : TStreamFilter(target), stager_(stager), written_(present)
    {
    }

    void SetSize(int64_t size) override
    {
        target_.SetSize(size);
        // A client starts over, as after a redirect, with a size of 0.
        if (static_cast<uint64_t>(size) < written_)
            stager_.Abandon();
        else if (size > 0)
            stager_.Expect(static_cast<uint64_t>(size));
    }
    void Write(const char* data, size_t count) override
    {
        if (target_.Position() != static_cast<int64_t>(written_))
            stager_.Abandon();
        target_.Write(data, count);
        written_ += count;
        stager_.Arrived(written_);
    }

private:
    TLocalStager& stager_;
    uint64_t written_;
};

[[noreturn]] void Mismatch(const std::string& name)
{
    throw EZipError("entry \"" + ShownName(name) + "\" does not match the archive's directory");
}

// Takes the files staged from local headers that the central directory
// confirms. A local file the directory does not name, or names with other
// sizes or another CRC, refuses the archive: the two halves of one archive
// telling different stories is how a forged one shows. Folders hold no data.
// What the stager found unchanged goes into `unchanged`, by index in the plan.
void UseStaged(std::vector<TPlannedEntry>& plan, const TLocalStager::TResult& local,
               std::map<size_t, TInstalledFile>& unchanged)
{
    // Local files in the order of their names, looked up by halving.
    std::vector<uint32_t> byName;
    for (uint32_t index = 0; index < local.Entries.size(); ++index)
        if (const std::string& name = local.Entries[index].Name; name.back() != '/' && name.back() != '\\')
            byName.push_back(index);
    const auto nameOf = [&](uint32_t index) -> const std::string& { return local.Entries[index].Name; };
    std::sort(byName.begin(), byName.end(), [&](uint32_t a, uint32_t b) { return nameOf(a) < nameOf(b); });
    for (size_t at = 0; at + 1 < byName.size(); ++at)
        if (nameOf(byName[at]) == nameOf(byName[at + 1]))
            Mismatch(nameOf(byName[at]));

    std::vector<bool> matched(byName.size());
    for (size_t position = 0; position < plan.size(); ++position) {
        TPlannedEntry& planned = plan[position];
        if (planned.Folder)
            continue;
        const auto found = std::lower_bound(byName.begin(), byName.end(), planned.Entry.Name,
                                            [&](uint32_t index, const std::string& name) { return nameOf(index) < name; });
        if (found == byName.end() || nameOf(*found) != planned.Entry.Name) {
            if (local.Whole)
                Mismatch(planned.Entry.Name);
            continue;
        }
        const TLocalEntry& entry = local.Entries[*found];
        if (!SameData(entry, planned.Entry))
            Mismatch(entry.Name);
        matched[static_cast<size_t>(found - byName.begin())] = true;
        planned.Staged = entry.Staged;
        if (const auto same = local.Unchanged.find(*found); same != local.Unchanged.end()) {
            planned.Unchanged = true;
            unchanged.emplace(position, same->second);
        }
        ProcessMessagesPaced();
    }
    for (size_t at = 0; at < byName.size(); ++at)
        if (!matched[at])
            Mismatch(nameOf(byName[at]));
}

TFileHandle OpenArchive(const std::string& path)
{
    TFileHandle file;
    if (const int error = OpenForReading(path, file))
        throw EZipError(PathMessage("Cannot read", path, SystemMessage(error)));
    return file;
}

// Stages an entry through `stage`, which compares it with the installed file
// it is handed (none when `replaced`). A file found to hold the entry's bytes
// stays, unless touched since, or it would take other permissions: then the
// entry is staged after all. Returns the file that stays.
std::optional<TInstalledFile> StageOrKeep(
    TPlannedEntry& planned, uint32_t number, const std::string& baseDir, bool replaced,
    const std::function<std::optional<TInstalledFile>(const std::string& installed)>& stage)
{
    const std::string installed = baseDir + "/" + planned.Path;
    auto found = stage(replaced ? "" : installed);
    // Found here as the workers find theirs, it is replaced after all on the same terms.
    if (found && !StillUnchanged(installed, *found, planned.Entry.Mode))
        found = stage({});
    if (found) {
        planned.Unchanged = true;
    } else {
        planned.Staged = number;
        StopPoint("staging");
    }
    return found;
}

std::string BaseDirOf(const std::string& extrBaseDir)
{
    std::string baseDir = extrBaseDir.empty() ? "." : extrBaseDir;
    // The program's folder comes with its "/" at the end; paths in messages get no "//".
    while (baseDir.size() > 1 && baseDir.back() == '/')
        baseDir.pop_back();
    return baseDir;
}

} // namespace

struct TZipMaster::TArrival {
    TArrival(const std::string& baseDir, const std::string& archive, TLocalStager::TInstalledPath installedPath = {})
        : Staging(baseDir), Stager(archive, Staging, std::move(installedPath))
    {
    }
    TStagingFolder Staging;
    TLocalStager Stager;
    std::unique_ptr<TArrivalStream> Stream;
    // An update staged from its manifest and pieces: all there is left is to put it in place.
    std::optional<std::vector<TPlannedEntry>> Pieces;
};

TZipMaster::TZipMaster() = default;
TZipMaster::~TZipMaster() = default;

TStream& TZipMaster::Receive(TStream& archive, uint64_t present, uint64_t total)
{
    cleanup_.reset();
    arrival_.reset();
    arrival_ = std::make_unique<TArrival>(BaseDirOf(ExtrBaseDir), ZipFileName, InstalledPaths());
    arrival_->Stream = std::make_unique<TArrivalStream>(archive, arrival_->Stager, present);
    if (total > 0)
        arrival_->Stager.Expect(total);
    if (present > 0)
        arrival_->Stager.Arrived(present);
    return *arrival_->Stream;
}

std::function<std::string(const std::string& name)> TZipMaster::InstalledPaths() const
{
    const bool dirNames = ExtrOptions.contains(TExtrOption::ExtrDirNames);
    return [baseDir = BaseDirOf(ExtrBaseDir), dirNames](const std::string& name) {
        return InstalledFilePathOf(baseDir, dirNames, name);
    };
}

void TZipMaster::Discard()
{
    arrival_.reset();
}

void TZipMaster::Extract()
{
    const std::string baseDir = BaseDirOf(ExtrBaseDir);
    cleanup_.reset();
    // Whatever happens here, what was staged is used now or never.
    std::unique_ptr<TArrival> arrival = std::move(arrival_);
    if (arrival && arrival->Pieces) {
        std::vector<TPlannedEntry> plan = std::move(*arrival->Pieces);
        PutInPlace(plan, std::move(arrival), true);
        return;
    }

    const bool downloaded = arrival != nullptr;
    // Opening checks every local header against the directory: thousands of reads.
    std::optional<TZipArchive> archive;
    WhileDispatching([&] { archive.emplace(ZipFileName); });
    std::vector<TPlannedEntry> plan =
        PlanExtraction(archive->Entries(), ExtrOptions.contains(TExtrOption::ExtrDirNames));
    if (!arrival) {
        CheckRoom(plan, baseDir);
        arrival = std::make_unique<TArrival>(baseDir, ZipFileName, InstalledPaths());
    }
    std::map<size_t, TInstalledFile> unchanged;
    UseStaged(plan, arrival->Stager.Finish(), unchanged);
    // What the walk left is staged from the archive file, one entry after
    // another, and must fit too; a method refused is refused before that.
    for (const TPlannedEntry& planned : plan)
        if (!planned.Folder && !planned.Staged && !planned.Unchanged)
            RefuseUnreadable(planned.Entry);
    CheckRoom(plan, baseDir);
    // Read from the directory, and opened, once an entry needs them: most installations have none left.
    std::vector<uint64_t> headerOffsets;
    TFileHandle archiveFile;

    TStagingFolder& staging = arrival->Staging;
    for (size_t index = 0; index < plan.size(); ++index) {
        TPlannedEntry& planned = plan[index];
        // A file found unchanged that has been touched since, or would take other permissions, is replaced after all.
        const bool replaced = planned.Unchanged &&
                              !StillUnchanged(baseDir + "/" + planned.Path, unchanged.at(index), planned.Entry.Mode);
        if (replaced)
            planned.Unchanged = false;
        if (!planned.Folder && !planned.Staged && !planned.Unchanged) {
            if (headerOffsets.empty()) {
                headerOffsets = archive->HeaderOffsets();
                archiveFile = OpenArchive(ZipFileName);
            }
            const uint64_t headerOffset = headerOffsets.at(planned.Entry.Index);
            const uint32_t number = staging.NewNumber();
            const auto found = StageOrKeep(planned, number, baseDir, replaced, [&](const std::string& installed) {
                return arrival->Stager.StageLeft(archiveFile, planned.Entry, headerOffset, number, installed);
            });
            if (found)
                unchanged.emplace(index, *found);
        }
        ProcessMessagesPaced();
    }
    // The sync below waits for the staged files alone, so the download's bytes
    // need never reach the disk. The download stays until the update is in
    // place: one stopped by a file another program holds can go through later
    // without being downloaded again.
    archive.reset();
    archiveFile = {};
    PutInPlace(plan, std::move(arrival), downloaded);
}

void TZipMaster::ExtractPieces(const TManifest& manifest, const TPiecePlan& pieces, const TPieceLayout& layout)
{
    StagePieces(manifest, pieces, layout);
    Extract();
}

void TZipMaster::StagePieces(const TManifest& manifest, const TPiecePlan& pieces, const TPieceLayout& layout)
{
    const std::string baseDir = BaseDirOf(ExtrBaseDir);
    cleanup_.reset();
    // Whatever was received is of no use here.
    arrival_.reset();
    if (pieces.size() != manifest.Entries.size())
        throw EPieceMismatch("the update's plan does not fit its manifest");

    // The signed manifest is the archive's directory: its entries go through the names' rules as a zip's do.
    std::vector<TZipEntry> entries(manifest.Entries.size());
    for (size_t index = 0; index < entries.size(); ++index) {
        const TManifestEntry& listed = manifest.Entries[index];
        TZipEntry& entry = entries[index];
        entry.Name = listed.Name;
        entry.Size = listed.Size;
        entry.CompressedSize = listed.CompressedSize;
        entry.Crc = listed.Crc;
        entry.Method = listed.Method;
        entry.Index = index;
    }
    std::vector<TPlannedEntry> plan =
        PlanExtraction(std::move(entries), ExtrOptions.contains(TExtrOption::ExtrDirNames));
    for (TPlannedEntry& planned : plan)
        planned.Unchanged = !planned.Folder && pieces[planned.Entry.Index].Way == TEntryWay::Installed;
    // The files rebuilt count as much as the files fetched.
    CheckRoom(plan, baseDir);

    // Every entry is staged here, on the window's thread: the stager's walk has nothing to walk.
    auto arrival = std::make_unique<TArrival>(baseDir, ZipFileName);
    arrival->Stager.Abandon();
    arrival->Stager.Finish();
    TFileHandle archiveFile = OpenArchive(ZipFileName);
    for (TPlannedEntry& planned : plan) {
        if (!planned.Folder && !planned.Unchanged) {
            const TManifestEntry& listed = manifest.Entries[planned.Entry.Index];
            const TEntryPlan& way = pieces[planned.Entry.Index];
            const uint32_t number = arrival->Staging.NewNumber();
            if (way.Way == TEntryWay::Chunks) {
                arrival->Stager.StageChunks(archiveFile, layout, listed, way.Chunks, number,
                                            baseDir + "/" + planned.Path);
                planned.Staged = number;
                StopPoint("staging");
            } else {
                StageOrKeep(planned, number, baseDir, false, [&](const std::string& installed) {
                    return arrival->Stager.StageRecord(archiveFile, layout, listed, planned.Entry, number, installed);
                });
            }
        }
        ProcessMessagesPaced();
    }
    archiveFile = {};
    arrival->Pieces = std::move(plan);
    arrival_ = std::move(arrival);
}

void TZipMaster::PutInPlace(std::vector<TPlannedEntry>& plan, std::unique_ptr<TArrival> arrival, bool removeArchive)
{
    const std::string baseDir = BaseDirOf(ExtrBaseDir);
    const bool replace = ExtrOptions.contains(TExtrOption::ExtrOverWrite) ||
                         ExtrOptions.contains(TExtrOption::ExtrUpdate);
    TStagingFolder& staging = arrival->Staging;
    TInstallJournal journal(baseDir, staging.Path());
    for (TPlannedEntry& planned : plan) {
        // The journal takes over the paths: the plan has no further use for them.
        if (planned.Folder)
            journal.AddFolders(planned.Path);
        else if (!planned.Unchanged)
            journal.AddFile(std::to_string(*planned.Staged), std::move(planned.Path), planned.Entry.Mode, replace);
        ProcessMessagesPaced();
    }
    staging.Sync();
    try {
        journal.Apply();
    } catch (const std::exception& error) {
        if (journal.Rollback())
            throw;
        staging.Keep();
        throw EInstallError(std::string(error.what()) + "; undoing the update failed too, the old files are kept in \"" +
                        ShownPath(staging.Path()) + "\"");
    }

    // The update is in place. Removing the old copies of a large one, and
    // freeing the blocks of a large download, take a second or more: the
    // player need not wait for it.
    staging.Keep();
    if (!cleanup_)
        cleanup_.emplace(CleanupThreads);
    if (removeArchive)
        cleanup_->Schedule([name = ZipFileName] { RemoveFile(name); });
    cleanup_->Schedule([arrival = std::shared_ptr<TArrival>(std::move(arrival))]() mutable {
        const std::string path = arrival->Staging.Path();
        TFileHandle lock = arrival->Staging.TakeLock();
        // The stager goes first: a flush it may still be making holds a staged
        // file open, which Windows would not let go from the folder.
        arrival.reset();
        RemoveStagingFolder(path, std::move(lock), false);
    });
}

} // namespace platform
