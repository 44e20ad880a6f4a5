/*
 * Turns the chunks of one large entry into a binary list and reads such a list back. MakeChunkList
 * sums the sizes, has GroupChunks cut the chunks into hashed runs, and parses its own output
 * before returning it. Reading goes head first, then group by group: ParseChunkGroup takes a
 * group's limits and hashes from a head that ParseChunkListHead has checked, so one group's
 * records can be read without the rest of the list. ParseChunkList joins both steps for a whole
 * list. Writer and reader must keep the same order of fields.
 */
#include "platform/manifest/ChunkList.h"

#include "platform/manifest/Bytes.h"
#include "platform/manifest/Chunker.h"

namespace platform {
namespace {

constexpr std::string_view kMagic = "KCHL";

// What deflate can make of a chunk at worst: stored blocks, the flush's marker.
uint64_t MaxCompressed(uint64_t length) { return length + (length >> 10) + 64; }

// Writes 4 + 4 + 32 = 40 bytes, which must stay equal to kChunkRecordLength. GroupChunks hashes
// records in this form and WriteChunkList stores them in it, so the Records hash fits the stored
// bytes.
void WriteRecord(TByteWriter& out, const TChunk& chunk)
{
    out.U32(chunk.Length);
    out.U32(chunk.CompressedLength);
    out.Digest(chunk.Sha256);
}

// Both GroupChunks and ParseChunkGroup hash through here, so any change to the fields or their
// order changes every Content hash. CompressedLength stays out because an installed file cannot
// supply it.
TSha256 ContentOf(const TChunk* chunks, size_t count)
{
    TByteWriter content;
    for (size_t i = 0; i < count; ++i) {
        content.U32(chunks[i].Length);
        content.Digest(chunks[i].Sha256);
    }
    return Sha256Of(content.Bytes().data(), content.Bytes().size());
}

} // namespace

std::vector<TChunkGroup> GroupChunks(const std::vector<TChunk>& chunks)
{
    std::vector<TChunkGroup> groups;
    TChunkGroup group;
    for (size_t i = 0; i < chunks.size(); ++i) {
        ++group.ChunkCount;
        // ChunkCount already includes chunk i here, as EndsGroup expects. The second condition
        // closes the last run even when no hash ends it; without it the trailing chunks would
        // belong to no group. An empty vector gives no groups.
        if (EndsGroup(chunks[i].Sha256, group.ChunkCount) || i + 1 == chunks.size()) {
            group.Content = ContentOf(&chunks[group.FirstChunk], group.ChunkCount);
            TByteWriter records;
            uint64_t length = 0;
            uint64_t compressed = 0;
            for (uint32_t c = group.FirstChunk; c <= i; ++c) {
                WriteRecord(records, chunks[c]);
                length += chunks[c].Length;
                compressed += chunks[c].CompressedLength;
            }
            group.Records = Sha256Of(records.Bytes().data(), records.Bytes().size());
            groups.push_back(group);
            group = TChunkGroup{};
            // The next group starts where the closed one ends: after a first group with chunks of
            // 5000 and 6000 bytes, Offset is 11000. After the last chunk this prepared group is
            // simply dropped.
            group.Offset = groups.back().Offset + length;
            group.CompressedOffset = groups.back().CompressedOffset + compressed;
            group.FirstChunk = static_cast<uint32_t>(i + 1);
        }
    }
    return groups;
}

// An empty vector does not pass: its list has Size 0, which ParseChunkListHead refuses.
TChunkList MakeChunkList(const std::vector<TChunk>& chunks)
{
    TChunkList list;
    for (const TChunk& chunk : chunks) {
        list.Head.Size += chunk.Length;
        list.Head.CompressedSize += chunk.CompressedLength;
    }
    if (list.Head.Size > kMaxChunkedSize)
        throw EManifestError("An entry is too large to be chunked");
    list.Head.ChunkCount = static_cast<uint32_t>(chunks.size());
    list.Head.Groups = GroupChunks(chunks);
    list.Chunks = chunks;
    // What the reader refuses is never written.
    ParseChunkList(WriteChunkList(list));
    return list;
}

std::string WriteChunkList(const TChunkList& list)
{
    // The fields before the group table take 4 + 4 + 8 + 8 + 4 + 4 = 32 bytes, and each group 8 +
    // 8 + 4 + 4 + 32 + 32 = 88. RecordsOffset counts on both sums.
    TByteWriter out;
    out.Text(kMagic);
    out.U32(kChunkListFormat);
    out.U64(list.Head.Size);
    out.U64(list.Head.CompressedSize);
    out.U32(list.Head.ChunkCount);
    out.U32(static_cast<uint32_t>(list.Head.Groups.size()));
    for (const TChunkGroup& group : list.Head.Groups) {
        out.U64(group.Offset);
        out.U64(group.CompressedOffset);
        out.U32(group.FirstChunk);
        out.U32(group.ChunkCount);
        out.Digest(group.Content);
        out.Digest(group.Records);
    }
    for (const TChunk& chunk : list.Chunks)
        WriteRecord(out, chunk);
    return std::move(out.Bytes());
}

TChunkListHead ParseChunkListHead(std::string_view bytes)
{
    TByteReader in(bytes, "chunk list");
    if (in.Text(kMagic.size()) != kMagic)
        in.Fail("it is no chunk list");
    if (const uint32_t format = in.U32(); format != kChunkListFormat)
        in.Fail("its format " + std::to_string(format) + " is unknown");
    TChunkListHead head;
    head.Size = in.U64();
    head.CompressedSize = in.U64();
    head.ChunkCount = in.U32();
    // The checks below tie the count of chunks to the size: an entry of 10000 bytes can have 1 to
    // 10000 / 4096 + 1 = 3 chunks.
    const uint32_t groupCount = in.U32();
    // Every chunk but the last is at least kMinChunk long; every group holds one.
    if (head.Size == 0 || head.Size > kMaxChunkedSize || head.ChunkCount == 0
        || head.ChunkCount > head.Size / kMinChunk + 1 || head.Size > uint64_t(head.ChunkCount) * kMaxChunk
        || head.CompressedSize > MaxCompressed(head.Size) + uint64_t(head.ChunkCount) * 64)
        in.Fail("its sizes are impossible");
    if (groupCount == 0 || groupCount > head.ChunkCount)
        in.Fail("its group count is impossible");
    // Checked before the reserve, so the memory taken is bounded by the bytes at hand and not by
    // the count alone.
    if (in.Left() < uint64_t(groupCount) * kChunkGroupLength)
        in.Fail("it ends early");
    head.Groups.reserve(groupCount);
    for (uint32_t i = 0; i < groupCount; ++i) {
        TChunkGroup group;
        group.Offset = in.U64();
        group.CompressedOffset = in.U64();
        group.FirstChunk = in.U32();
        group.ChunkCount = in.U32();
        group.Content = in.Digest();
        group.Records = in.Digest();
        const TChunkGroup* previous = head.Groups.empty() ? nullptr : &head.Groups.back();
        // Groups accepted so far end at or before head.ChunkCount, so the subtraction in the next
        // check cannot wrap. If they already hold every chunk, it gives 0 and a further group
        // fails.
        const uint32_t first = previous ? previous->FirstChunk + previous->ChunkCount : 0;
        if (group.FirstChunk != first || group.ChunkCount == 0 || group.ChunkCount > kMaxGroup
            || group.ChunkCount > head.ChunkCount - first)
            in.Fail("its groups do not follow each other");
        // The first group must start at 0 and each later one strictly after the one before it.
        // ParseChunkGroup depends on this when it takes the next group's offsets as the end of its
        // own.
        if (previous ? group.Offset <= previous->Offset || group.CompressedOffset <= previous->CompressedOffset
                     : group.Offset != 0 || group.CompressedOffset != 0)
            in.Fail("its groups' offsets do not follow each other");
        if (group.Offset >= head.Size || group.CompressedOffset >= head.CompressedSize)
            in.Fail("a group lies past the entry's end");
        head.Groups.push_back(group);
    }
    // There is at least one group, as a count of 0 was refused above.
    const TChunkGroup& last = head.Groups.back();
    if (last.FirstChunk + last.ChunkCount != head.ChunkCount)
        in.Fail("its groups do not hold every chunk");
    return head;
}

std::vector<TChunk> ParseChunkGroup(const TChunkListHead& head, size_t group, std::string_view records)
{
    TByteReader in(records, "chunk list");
    // The index is tested first because RecordsLength uses it to reach into Groups.
    if (group >= head.Groups.size() || records.size() != head.RecordsLength(group))
        in.Fail("a group's records have the wrong length");
    const TChunkGroup& g = head.Groups[group];
    if (Sha256Of(records.data(), records.size()) != g.Records)
        in.Fail("a group's records do not match their hash");
    const bool lastGroup = group + 1 == head.Groups.size();
    // A group stores no end of its own: it runs to the next group's offset, or to the entry's size
    // for the last one.
    const uint64_t end = lastGroup ? head.Size : head.Groups[group + 1].Offset;
    const uint64_t compressedEnd = lastGroup ? head.CompressedSize : head.Groups[group + 1].CompressedOffset;
    std::vector<TChunk> chunks(g.ChunkCount);
    uint64_t length = 0;
    uint64_t compressed = 0;
    for (uint32_t i = 0; i < g.ChunkCount; ++i) {
        TChunk& chunk = chunks[i];
        chunk.Length = in.U32();
        chunk.CompressedLength = in.U32();
        chunk.Sha256 = in.Digest();
        // Only the entry's final chunk may be shorter than kMinChunk, because ChunkLength cuts
        // below that only where the data runs out.
        const bool lastChunk = lastGroup && i + 1 == g.ChunkCount;
        // For a chunk of 4096 bytes, MaxCompressed allows 4096 + 4 + 64 = 4164 deflated bytes.
        if (chunk.Length == 0 || chunk.Length > kMaxChunk || (!lastChunk && chunk.Length < kMinChunk)
            || chunk.CompressedLength == 0 || chunk.CompressedLength > MaxCompressed(chunk.Length))
            in.Fail("a chunk's length is impossible");
        length += chunk.Length;
        compressed += chunk.CompressedLength;
    }
    // With offsets 0 and 11000 for this group and the next, the lengths must add up to exactly
    // 11000; the deflated lengths are held to the same rule.
    if (g.Offset + length != end || g.CompressedOffset + compressed != compressedEnd)
        in.Fail("a group's chunks do not fill it");
    // The Records hash says nothing about Content, so Content is computed again from the parsed
    // chunks.
    if (ContentOf(chunks.data(), chunks.size()) != g.Content)
        in.Fail("a group's chunks do not match their hash");
    return chunks;
}

TChunkList ParseChunkList(std::string_view bytes)
{
    TChunkList list;
    list.Head = ParseChunkListHead(bytes);
    const uint64_t total = list.Head.Length() + uint64_t(list.Head.ChunkCount) * kChunkRecordLength;
    // Once the length fits exactly, and as the groups follow each other from chunk 0, each substr
    // below lies within the bytes.
    if (bytes.size() != total)
        throw EManifestError("The update's chunk list cannot be read: its length does not fit its chunks");
    list.Chunks.reserve(list.Head.ChunkCount);
    for (size_t g = 0; g < list.Head.Groups.size(); ++g) {
        const std::vector<TChunk> chunks =
            ParseChunkGroup(list.Head, g, bytes.substr(list.Head.RecordsOffset(g), list.Head.RecordsLength(g)));
        // Appending in group order keeps a chunk's index in Chunks in step with the groups'
        // FirstChunk.
        list.Chunks.insert(list.Chunks.end(), chunks.begin(), chunks.end());
    }
    return list;
}

} // namespace platform
