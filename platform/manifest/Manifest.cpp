/*
 * Writes and reads the manifest, the binary table of an archive's entries, and ties it to its
 * signature. WriteManifest passes its output through ParseManifest, so the rules in CheckEntry
 * hold for both directions. ReadSignedManifest starts from files and VerifyManifest from bytes in
 * memory; both parse the signature, digest the manifest, call VerifyFile, and hand the trusted
 * comment it returns to NamedVersion, which parses the manifest and compares versions. A field
 * added to the writer must be added at the same place in the reader.
 */
#include "platform/manifest/Manifest.h"

#include "platform/framework/FileStream.h"
#include "platform/manifest/Bytes.h"
#include "platform/manifest/ChunkList.h"
#include "platform/manifest/Chunker.h"

#include <sstream>

namespace platform {
namespace {

constexpr std::string_view kMagic = "KMNF";
constexpr uint8_t kChunkedFlag = 1;
constexpr uint64_t kMaxLength = uint64_t(1) << 62;
// Zip's own bound on a local header with its name and extra field.
constexpr uint32_t kMaxHeaderLength = 30 + 2 * 65535;

// Takes 1 to 32 ASCII digits. As a version thus holds no space, NamedVersion can look for it as a
// single word of the comment.
bool IsVersion(std::string_view text)
{
    if (text.empty() || text.size() > kMaxVersionLength)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// What a chunk list of an entry this large can take at most.
uint64_t MaxChunkListLength(uint64_t size)
{
    // The worst case gives every chunk a group of its own, 88 + 40 = 128 bytes each. An entry of 4
    // MiB has at most 1024 + 1 chunks, so its list takes at most 32 + 1025 * 128 = 131232 bytes.
    return kChunkListFixedLength + (size / kMinChunk + 1) * (kChunkGroupLength + kChunkRecordLength);
}

// The order of the checks matters: the later ones add up fields that the earlier ones have
// bounded.
void CheckEntry(const TByteReader& in, const TManifestEntry& entry, uint64_t archiveLength, uint64_t previousEnd)
{
    if (entry.Name.empty())
        in.Fail("an entry has no name");
    if (entry.Method != 0 && entry.Method != 8)
        in.Fail("an entry has an unknown method");
    // With each of these at most 2^62 and a 32-bit HeaderLength, RecordEnd stays below 2^64 and
    // cannot wrap in the comparison further down.
    if (entry.Size > kMaxLength || entry.CompressedSize > kMaxLength || entry.RecordOffset > kMaxLength)
        in.Fail("an entry is too large");
    if (entry.Method == 0 && entry.CompressedSize != entry.Size)
        in.Fail("a stored entry's sizes differ");
    // A Zip local header has 30 fixed bytes before the name, so a name of 10 bytes needs a
    // HeaderLength of at least 40; what exceeds that is extra field.
    if (entry.HeaderLength < 30 + entry.Name.size() || entry.HeaderLength > kMaxHeaderLength)
        in.Fail("an entry's header length is impossible");
    // Entries must come in the order of their records. Gaps between records pass, overlaps do not.
    if (entry.RecordOffset < previousEnd || entry.RecordEnd() > archiveLength)
        in.Fail("an entry lies outside the archive or over another");
    if (entry.Chunked) {
        if (entry.Method != 8 || entry.Size > kMaxChunkedSize)
            in.Fail("a chunked entry is not deflated or too large");
        // The head is the first part of the list, so it cannot be longer than the whole.
        if (entry.ChunkListHeadLength < kChunkListFixedLength || entry.ChunkListHeadLength > entry.ChunkListLength
            || entry.ChunkListLength > MaxChunkListLength(entry.Size))
            in.Fail("a chunk list's length is impossible");
    }
}

} // namespace

std::string WriteManifest(const TManifest& manifest)
{
    TByteWriter out;
    out.Text(kMagic);
    out.U32(kManifestFormat);
    // Tested before the length goes into a single byte, which the limit of 32 digits fits.
    if (!IsVersion(manifest.Version))
        throw EManifestError("The version must be a number of at most 32 digits");
    out.U8(static_cast<uint8_t>(manifest.Version.size()));
    out.Text(manifest.Version);
    out.U64(manifest.ArchiveLength);
    out.Digest(manifest.ArchiveSha256);
    if (manifest.Entries.size() > kMaxManifestEntries)
        throw EManifestError("An update holds at most 1048576 files");
    out.U32(static_cast<uint32_t>(manifest.Entries.size()));
    for (const TManifestEntry& entry : manifest.Entries) {
        // The length is stored in 16 bits; a longer name would be cut down by the cast and shift
        // all that follows.
        if (entry.Name.size() > 65535)
            throw EManifestError("An entry's name is too long: " + entry.Name.substr(0, 100));
        out.U16(static_cast<uint16_t>(entry.Name.size()));
        out.Text(entry.Name);
        out.U16(entry.Method);
        out.U8(entry.Chunked ? kChunkedFlag : 0);
        out.U64(entry.Size);
        out.U64(entry.CompressedSize);
        out.U32(entry.Crc);
        out.Digest(entry.Sha256);
        out.U64(entry.RecordOffset);
        out.U32(entry.HeaderLength);
        // These four fields exist only for chunked entries. The reader learns from the flag byte
        // written earlier whether to expect them.
        if (entry.Chunked) {
            out.U64(entry.ChunkListLength);
            out.Digest(entry.ChunkListSha256);
            out.U32(entry.ChunkListHeadLength);
            out.Digest(entry.ChunkListHeadSha256);
        }
    }
    // What the reader refuses is never written.
    ParseManifest(out.Bytes());
    return std::move(out.Bytes());
}

TManifest ParseManifest(std::string_view bytes)
{
    TByteReader in(bytes, "manifest");
    if (bytes.size() > kMaxManifestBytes)
        in.Fail("it is too large");
    if (in.Text(kMagic.size()) != kMagic)
        in.Fail("it is no manifest");
    if (const uint32_t format = in.U32(); format != kManifestFormat)
        in.Fail("its format " + std::to_string(format) + " is unknown");
    TManifest manifest;
    // The length byte can say up to 255; IsVersion then refuses anything over 32.
    manifest.Version = in.Text(in.U8());
    if (!IsVersion(manifest.Version))
        in.Fail("its version is no number");
    manifest.ArchiveLength = in.U64();
    if (manifest.ArchiveLength > kMaxLength)
        in.Fail("the archive is too large");
    manifest.ArchiveSha256 = in.Digest();
    const uint32_t count = in.U32();
    if (count > kMaxManifestEntries)
        in.Fail("it lists too many entries");
    uint64_t previousEnd = 0;
    for (uint32_t i = 0; i < count; ++i) {
        TManifestEntry entry;
        entry.Name = in.Text(in.U16());
        entry.Method = in.U16();
        const uint8_t flags = in.U8();
        // Flags 0 and 1 pass, 2 or 3 do not: a bit this reader does not know might announce fields
        // it would take for the next entry.
        if ((flags & ~kChunkedFlag) != 0)
            in.Fail("an entry has unknown flags");
        entry.Chunked = (flags & kChunkedFlag) != 0;
        entry.Size = in.U64();
        entry.CompressedSize = in.U64();
        entry.Crc = in.U32();
        entry.Sha256 = in.Digest();
        entry.RecordOffset = in.U64();
        entry.HeaderLength = in.U32();
        if (entry.Chunked) {
            entry.ChunkListLength = in.U64();
            entry.ChunkListSha256 = in.Digest();
            entry.ChunkListHeadLength = in.U32();
            entry.ChunkListHeadSha256 = in.Digest();
        }
        CheckEntry(in, entry, manifest.ArchiveLength, previousEnd);
        // Set only after CheckEntry, which has made sure that the sum does not overflow and ends
        // within the archive.
        previousEnd = entry.RecordEnd();
        manifest.Entries.push_back(std::move(entry));
    }
    if (in.Left() != 0)
        in.Fail("bytes follow its end");
    return manifest;
}

namespace {

// Reads a whole file into memory, refusing it by its size before any buffer is made.
std::string ReadBounded(const std::string& fileName, size_t bound)
{
    TFileStream file(fileName, TFileMode::fmOpenRead);
    if (file.Size() > static_cast<int64_t>(bound))
        throw EManifestError("The update's manifest cannot be read: it is too large");
    std::string bytes(static_cast<size_t>(file.Size()), '\0');
    // Read may give fewer bytes than asked for; the string is cut to what came, so no padding
    // zeros reach the parser.
    bytes.resize(file.Read(bytes.data(), bytes.size()));
    return bytes;
}

} // namespace

namespace {

// The manifest, once its signature's trusted comment names its version.
TManifest NamedVersion(std::string_view bytes, const std::string& comment)
{
    TManifest manifest = ParseManifest(bytes);
    std::istringstream words(comment);
    // Whole words are compared, so "version=12" in the comment does not match a manifest of
    // version 123 or of version 1.
    for (std::string word; words >> word;)
        if (word == "version=" + manifest.Version)
            return manifest;
    throw EManifestError("The update's manifest is signed for another version than it names");
}

} // namespace

TManifest ReadSignedManifest(const TPublicKey& key, const std::string& manifestFile,
                             const std::string& signatureFile)
{
    // The text of a signature file may take at most 4096 bytes here.
    const TSignature signature = TSignature::Parse(ReadBounded(signatureFile, 4096));
    // The signature is checked over the very bytes parsed.
    const std::string bytes = ReadBounded(manifestFile, kMaxManifestBytes);
    TFileDigest digest;
    digest.Update(bytes.data(), bytes.size());
    // VerifyFile runs first, as its result is an argument, so the manifest is parsed only after
    // that call has returned.
    return NamedVersion(bytes, VerifyFile(key, signature, manifestFile, digest.Value()));
}

TSignedManifest VerifyManifest(const TPublicKey& key, std::string_view bytes, std::string_view signatureText)
{
    const TSignature signature = TSignature::Parse(signatureText);
    // Must come before VerifyFile, which gets an empty file name below and so has only the digest
    // to work with.
    if (!signature.Prehashed)
        throw EManifestError("The update's manifest is signed in the legacy form");
    if (bytes.size() > kMaxManifestBytes)
        throw EManifestError("The update's manifest is too large");
    TFileDigest digest;
    digest.Update(bytes.data(), bytes.size());
    // Prehashed, the signature is checked over the digest alone: no file is read.
    std::string comment = VerifyFile(key, signature, {}, digest.Value());
    // NamedVersion has to read the comment before the return statement moves it out.
    TManifest manifest = NamedVersion(bytes, comment);
    return {std::move(manifest), std::move(comment)};
}

// The name ends in 64 hexadecimal digits, so lists with different contents get different files and
// equal lists share one.
std::string ChunkListFileName(const TSha256& listSha256)
{
    return "Kalmoor-Update.chunks-" + HexOf(listSha256);
}

} // namespace platform
