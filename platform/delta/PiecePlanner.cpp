/*
 * Works out for the entries of a manifest whether the installed file already matches, can supply
 * chunks or is of no use, and which byte ranges to fetch as a result. The constructor surveys the
 * installed files on worker threads and keeps a candidate for each entry that goes by chunks. For
 * such an entry TakeHead must come next, then TakeRecords, which fills the plan and drops the
 * candidate. Both compare the published list with the chunks the survey found. ArchiveSpans needs
 * the finished plan; MergeSpans joins its ranges as it does those of the chunk list, and
 * SplitRequests cuts ranges into runs for single requests.
 */
#include "platform/delta/PiecePlanner.h"

#include "platform/delta/InstalledFile.h"
#include "platform/framework/Dispatch.h"
#include "platform/framework/Workers.h"
#include "platform/install/FileSystem.h"
#include "platform/manifest/Chunker.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>
#include <optional>
#include <unordered_map>

namespace platform {
namespace {

// The least room for fresh bytes in each refill: fewer than kMaxChunk bytes are carried over, and
// the buffer is kMaxChunk larger than this.
constexpr size_t kReadBlock = 1 << 20;
// Reading more files at once gains little on one disk.
constexpr unsigned kSurveyThreads = 4;

// Reads the file's `size` bytes once: their SHA-256 into `whole` and the
// chunks the publisher would cut them into into `chunks`, each when given.
// False when they cannot all be read.
bool ReadInstalled(const TFileHandle& file, uint64_t size, TSha256* whole, std::vector<TChunk>* chunks)
{
    // A chunk is cut only with kMaxChunk bytes ahead, or the file's end.
    std::vector<char> buffer(kReadBlock + kMaxChunk);
    TSha256Hash hash;
    size_t filled = 0;
    uint64_t read = 0;
    for (;;) {
        // ReadAt may return less than asked, so this repeats until the buffer is full or `size`
        // bytes are in. A file that has shrunk meanwhile gives 0 bytes and fails here instead of
        // looping.
        while (filled < buffer.size() && read < size) {
            const size_t wanted = static_cast<size_t>(std::min<uint64_t>(buffer.size() - filled, size - read));
            const int64_t got = ReadAt(file, read, buffer.data() + filled, wanted);
            if (got <= 0)
                return false;
            if (whole)
                hash.Update(buffer.data() + filled, static_cast<size_t>(got));
            filled += static_cast<size_t>(got);
            read += static_cast<uint64_t>(got);
        }
        const bool end = read == size;
        // Without `chunks` everything read counts as consumed, so the cutting loop is skipped and
        // the next round starts with an empty buffer.
        size_t at = chunks ? 0 : filled;
        // Before the end of the file, a tail shorter than kMaxChunk waits for more data, since a
        // cut made now could differ from the one made with the following bytes in view. At the end
        // the rest is cut down to nothing. An empty file gives no chunks and still returns true.
        while (at < filled && (filled - at >= kMaxChunk || end)) {
            const unsigned char* data = reinterpret_cast<const unsigned char*>(buffer.data()) + at;
            const size_t length = ChunkLength(data, filled - at);
            chunks->push_back({static_cast<uint32_t>(length), 0, Sha256Of(data, length)});
            at += length;
        }
        if (end) {
            if (whole)
                *whole = hash.Finish();
            return true;
        }
        // Moves the uncut tail to the front. The ranges may overlap, which memcpy would not allow.
        std::memmove(buffer.data(), buffer.data() + at, filled - at);
        filled -= at;
    }
}

[[noreturn]] void NotTheList(const TManifestEntry& entry)
{
    throw EManifestError("The chunk list of \"" + entry.Name + "\" is not the one the manifest names");
}

} // namespace

// Runs on several threads at once without a lock: it may write only plan_[index] and `found`, both
// belonging to this entry alone. An early return leaves the entry's way as the plan was created
// with.
void TPiecePlanner::Survey(size_t index, const std::string& baseDir, const TInstalledStamp* noted,
                           std::optional<TCandidate>& found)
{
    const TManifestEntry& entry = manifest_.Entries[index];
    TFileHandle file;
    TFileStamp stamp;
    if (!OpenInstalledFile(baseDir, entry.Name, file, stamp))
        return;
    std::optional<TSha256> known;
    if (noted && noted->Size == stamp.Size && noted->Modified == stamp.Modified)
        known = noted->Sha256;
    if (known && stamp.Size == entry.Size && *known == entry.Sha256) {
        plan_[index].Way = TEntryWay::Installed;
        return;
    }
    // An entry of 10 MB is cut from an installed file of up to 20 MB; one of 25 MB is neither cut
    // nor, its size being different, hashed, and so is not read.
    const bool cut = entry.Chunked && stamp.Size <= 2 * entry.Size;
    // The whole file's SHA-256 only where it can still be the entry's.
    const bool hash = !known && stamp.Size == entry.Size;
    if (!cut && !hash)
        return;
    TSha256 whole{};
    TCandidate candidate;
    if (cut && known && !noted->Chunks.empty()) {
        // Its chunks are noted: the file need not be read at all. Each reused
        // chunk is checked as it is copied, so a stamp cannot make a wrong file.
        for (const TStampChunk& chunk : noted->Chunks)
            candidate.Chunks.push_back({chunk.Length, 0, chunk.Sha256});
    } else if (!ReadInstalled(file, stamp.Size, hash ? &whole : nullptr, cut ? &candidate.Chunks : nullptr)) {
        return;
    }
    // When the file was hashed, did not match and is not to be cut, neither branch applies and the
    // way stays as it was.
    if (hash && whole == entry.Sha256) {
        plan_[index].Way = TEntryWay::Installed;
    } else if (cut) {
        plan_[index].Way = TEntryWay::Chunks;
        // Offsets are the running sum of the lengths: chunks of 5, 7 and 4 bytes start at 0, 5 and
        // 12.
        uint64_t at = 0;
        for (const TChunk& chunk : candidate.Chunks) {
            candidate.Offsets.push_back(at);
            at += chunk.Length;
        }
        found = std::move(candidate);
    }
}

TPiecePlanner::TPiecePlanner(const TManifest& manifest, const std::string& baseDir,
                             const std::vector<TInstalledStamp>& stamps)
    : manifest_(manifest), plan_(manifest.Entries.size())
{
    // The keys are views into the names in `stamps`, which outlives this map. Of two stamps with
    // one name the first is kept.
    std::unordered_map<std::string_view, const TInstalledStamp*> noted;
    for (const TInstalledStamp& stamp : stamps)
        noted.emplace(stamp.Name, &stamp);
    // Files on a few threads at once, each entry's own: hashing keeps a core busy.
    std::vector<std::optional<TCandidate>> found(manifest.Entries.size());
    // An exception leaving a thread would end the program, so each task stores its own in its
    // entry's slot, to be raised again on the constructing thread.
    std::vector<std::exception_ptr> failures(manifest.Entries.size());
    {
        // hardware_concurrency may return 0 when it cannot tell; the clamp makes that 1 thread,
        // and 16 cores become 4.
        TWorkers workers(std::clamp(std::thread::hardware_concurrency(), 1u, kSurveyThreads));
        for (size_t index = 0; index < manifest.Entries.size(); ++index) {
            const auto stamp = noted.find(manifest.Entries[index].Name);
            const TInstalledStamp* own = stamp == noted.end() ? nullptr : stamp->second;
            // `index` and `own` change with the loop and are captured by value; the rest is
            // captured by reference and has to outlive the tasks, which is why `found` and
            // `failures` stand outside this block.
            workers.Schedule([&, index, own] {
                try {
                    Survey(index, baseDir, own, found[index]);
                } catch (...) {
                    failures[index] = std::current_exception();
                }
            });
        }
        WhileDispatching(workers);
    }
    // The map is filled here, by one thread, because inserting into it from the tasks would be a
    // race. With several failures, the one of the lowest index is raised.
    for (size_t index = 0; index < found.size(); ++index) {
        if (failures[index])
            std::rethrow_exception(failures[index]);
        if (found[index])
            candidates_.emplace(index, std::move(*found[index]));
    }
}

std::vector<TByteSpan> TPiecePlanner::TakeHead(size_t index, std::string_view head)
{
    const TManifestEntry& entry = manifest_.Entries.at(index);
    TCandidate& candidate = candidates_.at(index);
    // Length and hash are checked before parsing, so the parser sees only the bytes the manifest
    // names.
    if (head.size() != entry.ChunkListHeadLength || Sha256Of(head.data(), head.size()) != entry.ChunkListHeadSha256)
        NotTheList(entry);
    candidate.Head = ParseChunkListHead(head);
    const TChunkListHead& parsed = candidate.Head;
    // The head must also agree with the manifest on the sizes, and head plus one record per chunk
    // must add up to the whole list, as the spans below are computed from these numbers.
    if (parsed.Length() != head.size() || parsed.Size != entry.Size || parsed.CompressedSize != entry.CompressedSize ||
        parsed.Length() + uint64_t(parsed.ChunkCount) * kChunkRecordLength != entry.ChunkListLength)
        NotTheList(entry);
    std::vector<TSha256> installed;
    for (const TChunkGroup& group : GroupChunks(candidate.Chunks))
        installed.push_back(group.Content);
    std::sort(installed.begin(), installed.end());
    std::vector<TByteSpan> spans;
    for (size_t g = 0; g < parsed.Groups.size(); ++g)
        if (!std::binary_search(installed.begin(), installed.end(), parsed.Groups[g].Content))
            spans.push_back({parsed.RecordsOffset(g), parsed.RecordsOffset(g) + parsed.RecordsLength(g)});
    // Merging bridges small gaps, so a span may also cover records of groups that are installed.
    // TakeRecords therefore locates each group inside its span.
    candidate.Spans = MergeSpans(std::move(spans));
    candidate.HeadTaken = true;
    return candidate.Spans;
}

void TPiecePlanner::TakeRecords(size_t index, const std::vector<std::string>& spans)
{
    const TManifestEntry& entry = manifest_.Entries.at(index);
    TCandidate& candidate = candidates_.at(index);
    if (!candidate.HeadTaken || spans.size() != candidate.Spans.size())
        NotTheList(entry);
    for (size_t s = 0; s < spans.size(); ++s)
        if (spans[s].size() != candidate.Spans[s].Length())
            NotTheList(entry);
    // The installed chunks by their content, and the installed groups.
    std::unordered_map<std::string_view, size_t> byHash;
    // The keys view the digests inside candidate.Chunks, which must not change while the map is in
    // use. Repeated content keeps its first position.
    for (size_t c = 0; c < candidate.Chunks.size(); ++c)
        byHash.emplace(std::string_view(reinterpret_cast<const char*>(candidate.Chunks[c].Sha256.data()), 32), c);
    std::map<TSha256, TChunkGroup> groups;
    for (const TChunkGroup& group : GroupChunks(candidate.Chunks))
        groups.emplace(group.Content, group);

    const TChunkListHead& head = candidate.Head;
    std::vector<TRebuildChunk> rebuilt;
    rebuilt.reserve(head.ChunkCount);
    size_t span = 0;
    for (size_t g = 0; g < head.Groups.size(); ++g) {
        const TChunkGroup& group = head.Groups[g];
        // A group with the same content is taken over whole from the installed file, without its
        // records, which may not have been fetched.
        if (const auto found = groups.find(group.Content); found != groups.end()) {
            const TChunkGroup& own = found->second;
            for (uint32_t c = own.FirstChunk; c < own.FirstChunk + own.ChunkCount; ++c)
                rebuilt.push_back({candidate.Chunks[c].Length, candidate.Chunks[c].Sha256, true,
                                   candidate.Offsets[c], 0, 0});
            continue;
        }
        const uint64_t start = head.RecordsOffset(g);
        // Groups and spans both go forward through the list, so `span` never moves back. The span
        // found must hold all of the group's records: with span [100, 500) and 40 bytes of records
        // at 180, the substring starts at 80.
        while (span < candidate.Spans.size() && candidate.Spans[span].End < start + head.RecordsLength(g))
            ++span;
        if (span == candidate.Spans.size() || candidate.Spans[span].Start > start)
            NotTheList(entry);
        const std::string_view records = std::string_view(spans[span]).substr(
            static_cast<size_t>(start - candidate.Spans[span].Start), static_cast<size_t>(head.RecordsLength(g)));
        uint64_t archive = entry.DataOffset() + group.CompressedOffset;
        for (const TChunk& chunk : ParseChunkGroup(head, g, records)) {
            const auto same = byHash.find(std::string_view(reinterpret_cast<const char*>(chunk.Sha256.data()), 32));
            if (same != byHash.end() && candidate.Chunks[same->second].Length == chunk.Length)
                rebuilt.push_back({chunk.Length, chunk.Sha256, true, candidate.Offsets[same->second], 0, 0});
            else
                rebuilt.push_back({chunk.Length, chunk.Sha256, false, 0, archive, chunk.CompressedLength});
            // The position advances for reused chunks too, as they still take up room in the
            // archive: after a chunk of 300 compressed bytes at 1000, the next one is at 1300.
            archive += chunk.CompressedLength;
        }
    }
    // The plan changes only once every group has been accepted, so an exception above leaves it
    // untouched. With the candidate gone, a second call for this entry fails at candidates_.at.
    plan_[index].Chunks = std::move(rebuilt);
    candidates_.erase(index);
}

std::vector<TByteSpan> MergeSpans(std::vector<TByteSpan> spans, uint64_t gap)
{
    std::sort(spans.begin(), spans.end(),
              [](const TByteSpan& a, const TByteSpan& b) { return a.Start < b.Start || (a.Start == b.Start && a.End < b.End); });
    std::vector<TByteSpan> merged;
    for (const TByteSpan& span : spans) {
        if (span.Start == span.End)
            continue;
        // After sorting, only the last merged span can touch the next. With a gap of 512, [0, 100)
        // and [612, 700) become [0, 700), while a start of 613 stays apart. The max keeps the end
        // when a span lies within the previous one.
        if (!merged.empty() && span.Start <= merged.back().End + gap)
            merged.back().End = std::max(merged.back().End, span.End);
        else
            merged.push_back(span);
    }
    return merged;
}

std::vector<std::vector<TByteSpan>> SplitRequests(const std::vector<TByteSpan>& spans, size_t perRequest)
{
    std::vector<std::vector<TByteSpan>> requests;
    // `perRequest` must be above zero, or the loop would not advance. 250 spans at 100 each give
    // runs of 100, 100 and 50.
    for (size_t at = 0; at < spans.size(); at += perRequest)
        requests.emplace_back(spans.begin() + at, spans.begin() + std::min(spans.size(), at + perRequest));
    return requests;
}

std::vector<TByteSpan> ArchiveSpans(const TManifest& manifest, const TPiecePlan& plan)
{
    std::vector<TByteSpan> spans;
    for (size_t index = 0; index < plan.size(); ++index) {
        const TManifestEntry& entry = manifest.Entries.at(index);
        // Installed entries add nothing. A Chunks entry whose records have not been taken yet adds
        // nothing either, so calling this too early gives too few spans.
        if (plan[index].Way == TEntryWay::Record)
            spans.push_back({entry.RecordOffset, entry.RecordEnd()});
        else if (plan[index].Way == TEntryWay::Chunks)
            for (const TRebuildChunk& chunk : plan[index].Chunks)
                if (!chunk.Reused)
                    spans.push_back({chunk.ArchiveOffset, chunk.ArchiveOffset + chunk.CompressedLength});
    }
    return MergeSpans(std::move(spans));
}

} // namespace platform
