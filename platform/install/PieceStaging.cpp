// The stager's work for an update installed from its signed manifest: every
// entry staged from its own bytes, where the manifest says they lie.
#include "platform/framework/Dispatch.h"
#include "platform/framework/ShownPath.h"
#include "platform/install/LocalStaging.h"
#include "platform/install/PieceMismatch.h"
#include "platform/zip/EntryData.h"
#include "platform/zip/LocalHeader.h"

#include <algorithm>

namespace platform {

void ThrowPieceMismatch(const std::string& name, const std::string& what)
{
    throw EPieceMismatch("entry \"" + ShownName(name) + "\": " + what);
}

namespace {

// A header's sizes and CRC agree with the manifest's, or, with a data
// descriptor after the data, are left 0.
bool Agrees(uint64_t declared, uint64_t listed, bool described)
{
    // With a listed size of 500, a declared 500 passes either way; a declared 0 passes only when a
    // descriptor follows, and 499 fails even then.
    return declared == listed || (described && declared == 0);
}

} // namespace

// Reads the header in two steps, the fixed part and then the names, and holds it against the
// manifest before StageOnce gets to the data. The result stays empty unless StageOnce fills it in.
std::optional<TInstalledFile> TLocalStager::StageRecord(const TFileHandle& archive, const TPieceLayout& layout,
                                                        const TManifestEntry& listed, const TZipEntry& entry,
                                                        uint32_t staged, const std::string& installed)
{
    // Offsets are those of the whole archive; the layout turns them into places in the local file.
    // An empty handle or a range the layout does not have counts as a failed read.
    const auto read = [&](uint64_t offset, char* data, size_t count) {
        const std::optional<uint64_t> local = layout.Local(offset, count);
        return archive && local && ReadFully(archive, *local, data, count);
    };
    char fixed[LocalHeaderSize];
    // HeaderLength is tested first: below LocalHeaderSize, the subtraction that sizes the names
    // further down would wrap round to a huge count.
    if (listed.HeaderLength < LocalHeaderSize || !read(listed.RecordOffset, fixed, sizeof fixed) ||
        RecordAt(fixed) != TRecord::LocalHeader)
        ThrowPieceMismatch(entry.Name, "no local header where the manifest places it");
    TLocalHeader header(fixed);
    std::string names(listed.HeaderLength - LocalHeaderSize, '\0');
    const bool described = (header.Flags & 8) != 0;
    if (header.Length() != listed.HeaderLength ||
        !read(listed.RecordOffset + LocalHeaderSize, names.data(), names.size()) || !header.TakeNames(names) ||
        header.Entry.Name != listed.Name || header.Method != listed.Method || (header.Flags & 1) != 0 ||
        !Agrees(header.Entry.Size, listed.Size, described) ||
        !Agrees(header.Entry.CompressedSize, listed.CompressedSize, described) ||
        !Agrees(header.Entry.Crc, listed.Crc, described))
        ThrowPieceMismatch(entry.Name, "its local header does not match the manifest");
    std::optional<TInstalledFile> unchanged;
    const TCheck check =
        StageOnce(read, listed.DataOffset(), listed.Method, entry, staged, installed, unchanged, &listed.Sha256);
    if (check != TCheck::Good)
        ThrowPieceMismatch(entry.Name, "its data does not match the manifest");
    return unchanged;
}

// Writes the file in the order of the chunks, each copied from the installed file or inflated from
// the archive. The archive may be an empty handle when every chunk is reused. A throw part-way
// leaves an incomplete staged file behind.
void TLocalStager::StageChunks(const TFileHandle& archive, const TPieceLayout& layout, const TManifestEntry& listed,
                               const std::vector<TRebuildChunk>& chunks, uint32_t staged, const std::string& installed)
{
    const auto fail = [&](const std::string& what) { ThrowPieceMismatch(listed.Name, what); };
    // The lengths add up to the size the room was counted by.
    uint64_t total = 0;
    for (const TRebuildChunk& chunk : chunks) {
        // total stays at or below listed.Size, so this subtraction cannot wrap. For a size of 100,
        // chunks of 60 and 50 fail here, as 50 > 40; 60 and 30 get through and fail after the
        // loop, at 90.
        if (chunk.Length > listed.Size - total)
            fail("its chunks do not add up to its size");
        total += chunk.Length;
    }
    if (total != listed.Size)
        fail("its chunks do not add up to its size");

    leftPiece_.resize(PieceSize);
    // Opened once a chunk is copied from it.
    TFileHandle old;
    TStagedFile file(staging_.PathOf(staged), listed.Name);
    TSha256Hash whole, part;
    uint32_t crc = 0;
    // Both kinds of chunk go through here, so whole and crc run over the entire file while part
    // covers the current chunk. A failed write raises EInstallError, not EPieceMismatch.
    const auto put = [&](const char* data, size_t count) {
        whole.Update(data, count);
        part.Update(data, count);
        crc = Crc32(crc, data, count);
        file.Write(data, count);
    };
    for (size_t index = 0; index < chunks.size(); ++index) {
        const TRebuildChunk& chunk = chunks[index];
        if (chunk.Reused) {
            // The handle stays open for later chunks, so they all come from the one file checked
            // here.
            if (!old) {
                TFileStamp stamp;
                if (OpenForReadingNoFollow(installed, old) != 0 || StampOf(old, stamp) != 0 || !stamp.Regular)
                    fail("its installed file cannot be read");
            }
            // Refuses an offset and length whose sum wraps past 64 bits: 2^64 - 10 plus 20 gives
            // 10, below the offset.
            if (chunk.InstalledOffset + chunk.Length < chunk.InstalledOffset)
                fail("a chunk of its installed file does not match the manifest");
            for (uint64_t at = 0; at < chunk.Length;) {
                const size_t count = static_cast<size_t>(std::min<uint64_t>(leftPiece_.size(), chunk.Length - at));
                if (!ReadFully(old, chunk.InstalledOffset + at, leftPiece_.data(), count))
                    fail("a chunk of its installed file does not match the manifest");
                put(leftPiece_.data(), count);
                at += count;
                ProcessMessagesPaced();
            }
            if (part.Finish() != chunk.Sha256)
                fail("a chunk of its installed file does not match the manifest");
            continue;
        }
        // Each chunk inflates on its own from its place in the entry's data; the last one ends it.
        if (chunk.ArchiveOffset < listed.DataOffset() || chunk.ArchiveOffset > listed.RecordEnd() ||
            chunk.CompressedLength > listed.RecordEnd() - chunk.ArchiveOffset)
            fail("a chunk lies outside its data");
        TEntryData data(listed.Method);
        bool valid = true;
        for (uint64_t at = 0; valid && at < chunk.CompressedLength;) {
            const size_t count =
                static_cast<size_t>(std::min<uint64_t>(leftPiece_.size(), chunk.CompressedLength - at));
            const std::optional<uint64_t> local = layout.Local(chunk.ArchiveOffset + at, count);
            if (!archive || !local || !ReadFully(archive, *local, leftPiece_.data(), count))
                fail("a chunk fetched does not match the manifest");
            // The callback returns nothing, so it refuses output by clearing valid, which is read
            // after the call. Were valid the left operand, its old true would hide the refusal.
            valid = data.Feed(leftPiece_.data(), count, [&](const char* out, size_t size) {
                ProcessMessagesPaced();
                // Never more than the chunk's length: the room was counted by it.
                if (!valid || data.Size() > chunk.Length) {
                    valid = false;
                    return;
                }
                put(out, size);
            }) && valid;
            at += count;
        }
        // The size catches a chunk that came out short. Only the last chunk has to reach the end
        // of the compressed data; an earlier one may stop in the middle of it.
        if (!valid || data.Size() != chunk.Length || (index + 1 == chunks.size() && !data.Done()) ||
            part.Finish() != chunk.Sha256)
            fail("a chunk fetched does not match the manifest");
    }
    // Chunks that each match their own hash could still be listed in the wrong order; the sums
    // over the whole file catch that.
    if (crc != listed.Crc || whole.Finish() != listed.Sha256)
        fail("the file rebuilt does not match the manifest");
    file.StartWriteback();
    file.Close();
}

} // namespace platform
