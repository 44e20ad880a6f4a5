#pragma once
#include "platform/manifest/ChunkList.h"
#include "platform/manifest/Manifest.h"
#include "platform/manifest/PiecePlan.h"
#include "platform/manifest/Stamps.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Spans of one file at most kMergeGap apart are asked for as one: a part of
// a multipart answer costs about as much in headers. At most
// kRangesPerRequest spans go into one request.
constexpr uint64_t kMergeGap = 512;
constexpr size_t kRangesPerRequest = 100;

// Plans how each entry of a manifest reaches the game folder baseDir, in
// phases between which the caller fetches what the plan asks for; it does no
// network I/O itself.
//  1. The constructor reads the installed files, only regular files of one
//     name reached through folders, never through a link or a junction (all
//     else counts as not installed), as the updater installs them (with
//     folder names): an entry whose file holds its SHA-256 is Installed; a
//     chunked entry with an installed file is cut into chunks as the publisher
//     cuts, and goes by Chunks; every other entry by Record.
//  2. For each Chunks entry, TakeHead takes the head of its chunk list (the
//     first ChunkListHeadLength bytes of the file ChunkListFileName names) and
//     tells which spans of that list to fetch: the records of the groups the
//     installed file lacks.
//  3. TakeRecords takes those spans' bytes and fills the entry's chunks: each
//     reused from the installed file, or inflated from the archive.
// ArchiveSpans then gives what to fetch of the archive.
class TPiecePlanner {
public:
    // The manifest must outlive the planner. A file whose size and time are
    // as its stamp notes holds the stamp's SHA-256, unread; any other of its
    // entry's size is hashed. The file of a chunked entry that does not match
    // it is cut, unless more than twice the entry's size (too unlike it to be
    // worth the reading), or its fresh stamp notes its chunks. Reads a few files at once, on threads of its own,
    // while this one dispatches events. A file that cannot be read counts as
    // not installed. Raises std::bad_alloc, and std::system_error when no
    // thread can be had.
    TPiecePlanner(const TManifest& manifest, const std::string& baseDir, const std::vector<TInstalledStamp>& stamps);

    // One per entry; a Chunks entry's chunks are filled by TakeRecords.
    const TPiecePlan& Plan() const { return plan_; }
    // For an entry that goes by Chunks: checks the head against the manifest
    // (length, SHA-256, sizes), and returns the spans of the chunk list to
    // fetch next, sorted and merged; none when the installed file holds every
    // group. Raises EManifestError.
    std::vector<TByteSpan> TakeHead(size_t entry, std::string_view head);
    // Takes the bytes of the spans TakeHead returned, one string per span
    // (none for none), checks each group against the head, and fills the
    // entry's chunks. Raises EManifestError when they are not the list's.
    void TakeRecords(size_t entry, const std::vector<std::string>& spans);

private:
    // A chunked entry's installed file, between the phases.
    struct TCandidate {
        std::vector<TChunk> Chunks; // its chunks, CompressedLength unset
        std::vector<uint64_t> Offsets; // where each starts in the file
        TChunkListHead Head;
        bool HeadTaken = false;
        std::vector<TByteSpan> Spans; // of the list, as TakeHead returned them
    };
    // Looks at one entry's installed file: its way, and its chunks when it goes by Chunks.
    void Survey(size_t index, const std::string& baseDir, const TInstalledStamp* noted,
                std::optional<TCandidate>& found);
    // Kept by reference: it outlives the planner.
    const TManifest& manifest_;
    TPiecePlan plan_;
    std::map<size_t, TCandidate> candidates_;
};

// Sorts the spans and joins those that overlap or lie at most `gap` apart.
std::vector<TByteSpan> MergeSpans(std::vector<TByteSpan> spans, uint64_t gap = kMergeGap);
// The spans in runs of at most `perRequest`, in order: one request each.
std::vector<std::vector<TByteSpan>> SplitRequests(const std::vector<TByteSpan>& spans,
                                                  size_t perRequest = kRangesPerRequest);
// What a complete plan needs of the archive: the records of Record entries
// and the chunks of Chunks entries that are not reused, merged.
std::vector<TByteSpan> ArchiveSpans(const TManifest& manifest, const TPiecePlan& plan);

} // namespace platform
