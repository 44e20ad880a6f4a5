/*
 * Keeps notes on installed files, with name, size, modification time, hash and optional chunks, as
 * one binary block. WriteStamps lays the stamps out in the order given and then runs ParseStamps
 * over the result, so the reader's rules on order, sizes and chunks bind the writer too. The
 * caller must pass the stamps sorted by name, as nothing here sorts them.
 */
#include "platform/manifest/Stamps.h"

#include "platform/manifest/Bytes.h"
#include "platform/manifest/Chunker.h"
#include "platform/manifest/Manifest.h"

#include <algorithm>

namespace platform {
namespace {

constexpr std::string_view kMagic = "KSTP";
constexpr uint64_t kMaxSize = uint64_t(1) << 62;
// A chunk as WriteStamps lays it out: a 4-byte length and a 32-byte digest.
constexpr size_t kStampChunkLength = 4 + 32;

} // namespace

std::string WriteStamps(const std::vector<TInstalledStamp>& stamps)
{
    TByteWriter out;
    out.Text(kMagic);
    out.U32(kStampsFormat);
    out.U32(static_cast<uint32_t>(stamps.size()));
    for (const TInstalledStamp& stamp : stamps) {
        if (stamp.Name.size() > UINT16_MAX)
            throw EManifestError("An installed file's name is too long to be noted");
        out.U16(static_cast<uint16_t>(stamp.Name.size()));
        out.Text(stamp.Name);
        out.U64(stamp.Size);
        // The signed time travels as unsigned bits and ParseStamps casts it back, so times below
        // zero survive: -1 is stored as 2^64 - 1.
        out.U64(static_cast<uint64_t>(stamp.Modified));
        out.Digest(stamp.Sha256);
        out.U32(static_cast<uint32_t>(stamp.Chunks.size()));
        for (const TStampChunk& chunk : stamp.Chunks) {
            out.U32(chunk.Length);
            out.Digest(chunk.Sha256);
        }
    }
    if (stamps.size() > kMaxManifestEntries || out.Bytes().size() > kMaxStampsBytes)
        throw EManifestError("The installed files are too many to be noted");
    // What the reader refuses is never written: a name too long, or two alike, fail here.
    ParseStamps(out.Bytes());
    return std::move(out.Bytes());
}

std::vector<TInstalledStamp> ParseStamps(std::string_view bytes)
{
    TByteReader in(bytes, "stamps of the installed files");
    if (bytes.size() > kMaxStampsBytes)
        in.Fail("it is too large");
    if (in.Text(kMagic.size()) != kMagic)
        in.Fail("it is no stamps file");
    if (in.U32() != kStampsFormat)
        in.Fail("its format is unknown");
    const uint32_t count = in.U32();
    if (count > kMaxManifestEntries)
        in.Fail("it notes too many files");
    std::vector<TInstalledStamp> stamps;
    // Each stamp takes at least 55 bytes: no count makes room for more than the bytes hold.
    stamps.reserve(std::min<size_t>(count, in.Left() / 55));
    for (uint32_t i = 0; i < count; ++i) {
        TInstalledStamp stamp;
        const uint16_t nameLength = in.U16();
        stamp.Name = in.Text(nameLength);
        stamp.Size = in.U64();
        stamp.Modified = static_cast<int64_t>(in.U64());
        stamp.Sha256 = in.Digest();
        const uint32_t chunks = in.U32();
        // Checked before the resize, so a false count cannot claim memory. Dividing avoids a
        // product that might overflow: with 100 bytes left, at most 100 / 36 = 2 chunks pass.
        if (chunks > in.Left() / kStampChunkLength)
            in.Fail("it ends early");
        uint64_t length = 0;
        stamp.Chunks.resize(chunks);
        for (TStampChunk& chunk : stamp.Chunks) {
            chunk.Length = in.U32();
            chunk.Sha256 = in.Digest();
            if (chunk.Length == 0 || chunk.Length > kMaxChunk)
                in.Fail("a chunk's length is out of bounds");
            length += chunk.Length;
        }
        // A file may be noted without chunks whatever its size, but chunks that are given must
        // cover it fully: 5000 and 6000 bytes need a Size of 11000.
        if (chunks > 0 && length != stamp.Size)
            in.Fail("a file's chunks do not make up its size");
        if (stamp.Name.empty())
            in.Fail("a name is empty");
        if (stamp.Size >= kMaxSize)
            in.Fail("a size is out of bounds");
        // Names must rise strictly, which refuses duplicates as well by comparing neighbours
        // alone. The order is by byte value, so "B" comes before "a".
        if (!stamps.empty() && stamps.back().Name >= stamp.Name)
            in.Fail("its names are not in order");
        stamps.push_back(std::move(stamp));
    }
    // The count must use up the block exactly; leftover bytes mean that it and the data disagree.
    if (in.Left() != 0)
        in.Fail("bytes follow its end");
    return stamps;
}

} // namespace platform
