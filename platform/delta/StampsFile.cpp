/*
 * Keeps notes of size, time, hash and chunks of installed files, so that a later survey can skip
 * reading them. Reading treats any failure as having no notes, while writing raises on failure.
 * WriteStampsFile first reads the old notes to carry chunk lists over, then replaces the file
 * through a temporary one.
 */
#include "platform/delta/StampsFile.h"

#include "platform/delta/InstalledFile.h"
#include "platform/framework/ShownPath.h"
#include "platform/install/DownloadPart.h"
#include "platform/install/FileSystem.h"

#include <algorithm>
#include <map>

namespace platform {
namespace {

void Check(int error, const std::string& path)
{
    if (error)
        throw EPlatformError("Cannot write \"" + ShownPath(path) + "\": " + SystemMessage(error));
}

} // namespace

std::vector<TInstalledStamp> ReadStampsFile(const std::string& baseDir)
{
    TFileHandle file;
    if (OpenForReadingNoFollow(baseDir + "/" + kStampsName, file) != 0)
        return {};
    const int64_t size = OwnFileSize(file);
    TFileStamp own;
    if (size < 0 || static_cast<uint64_t>(size) > kMaxStampsBytes || StampOf(file, own) != 0)
        return {};
    std::string bytes(static_cast<size_t>(size), '\0');
    for (size_t at = 0; at < bytes.size();) {
        const int64_t got = ReadAt(file, at, bytes.data() + at, bytes.size() - at);
        if (got <= 0)
            return {};
        at += static_cast<size_t>(got);
    }
    std::vector<TInstalledStamp> stamps;
    try {
        stamps = ParseStamps(bytes);
    } catch (const EManifestError&) {
        return {};
    }
    // With the stamps file written at time 500, a stamp of 499 stays and one of 500 goes.
    std::erase_if(stamps, [&](const TInstalledStamp& stamp) { return stamp.Modified >= own.Modified; });
    return stamps;
}

void WriteStampsFile(const std::string& baseDir, const TManifest& manifest, const TPiecePlan& plan)
{
    // Chunks depend on the content alone: those noted for the same SHA-256 stay good.
    std::map<TSha256, std::vector<TStampChunk>> known;
    for (TInstalledStamp& old : ReadStampsFile(baseDir))
        if (!old.Chunks.empty())
            known[old.Sha256] = std::move(old.Chunks);
    std::vector<TInstalledStamp> stamps;
    for (size_t index = 0; index < manifest.Entries.size(); ++index) {
        const TManifestEntry& entry = manifest.Entries[index];
        TFileHandle file;
        TFileStamp stamp;
        // Only the size is compared, the content is not hashed: the entry's SHA-256 is noted on
        // the strength of the install that must have come before.
        if (!OpenInstalledFile(baseDir, entry.Name, file, stamp) || stamp.Size != entry.Size)
            continue;
        std::vector<TStampChunk> chunks;
        // A rebuilt file consists of exactly the plan's chunks, in order. Otherwise the old notes
        // may supply them; failing that the list stays empty and a later cut has to read the file.
        if (index < plan.size() && plan[index].Way == TEntryWay::Chunks)
            for (const TRebuildChunk& chunk : plan[index].Chunks)
                chunks.push_back({static_cast<uint32_t>(chunk.Length), chunk.Sha256});
        else if (const auto found = known.find(entry.Sha256); entry.Chunked && found != known.end())
            chunks = found->second;
        stamps.push_back({entry.Name, stamp.Size, stamp.Modified, entry.Sha256, std::move(chunks)});
    }
    std::sort(stamps.begin(), stamps.end(),
              [](const TInstalledStamp& a, const TInstalledStamp& b) { return a.Name < b.Name; });
    const std::string bytes = WriteStamps(stamps);
    const std::string path = baseDir + "/" + kStampsName;
    const std::string fresh = path + ".new";
    // One a kill left behind, or anything planted there, goes by its name.
    RemoveTree(fresh);
    {
        // The scope closes the file before it is renamed. Flushing first keeps the new name from
        // pointing at data not yet on disk.
        TFileHandle file;
        Check(CreateNewFile(fresh, file), fresh);
        Check(WriteAll(file, bytes.data(), bytes.size()), fresh);
        Check(FlushFile(file), fresh);
    }
    Check(MovePath(fresh, path), path);
    // The rename itself is an entry in the folder and needs its own flush.
    Check(FlushFolder(baseDir), path);
}

} // namespace platform

