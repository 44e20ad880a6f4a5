#pragma once
#include "platform/framework/Errors.h"
#include "platform/manifest/Sha256.h"
#include "platform/signature/Signature.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A manifest or chunk list that does not parse, breaks a bound, or is not
// signed with the key.
class EManifestError : public EPlatformError {
public:
    using EPlatformError::EPlatformError;
};

// The manifest's file name beside the archive, and its signature's.
constexpr const char* kManifestName = "Kalmoor-Update.manifest";
constexpr const char* kManifestSignatureName = "Kalmoor-Update.manifest.minisig";
constexpr uint32_t kManifestFormat = 1;
// Bounds a reader holds every manifest to, whatever it says.
constexpr size_t kMaxManifestBytes = 64 << 20;
constexpr uint32_t kMaxManifestEntries = 1 << 20;
constexpr size_t kMaxVersionLength = 32;

// One entry of the archive: what it holds, and where its bytes lie in it.
struct TManifestEntry {
    std::string Name; // as the archive stores it
    uint16_t Method = 0; // 0 stored, 8 deflated
    uint64_t Size = 0;
    uint64_t CompressedSize = 0;
    uint32_t Crc = 0;
    TSha256 Sha256{};
    // The record: local header, name and extra field, then the data.
    uint64_t RecordOffset = 0;
    uint32_t HeaderLength = 0;
    // A chunked entry's list of chunks lies in a file of its own (see
    // ChunkListFileName); its head alone is enough to see which groups changed.
    bool Chunked = false;
    uint64_t ChunkListLength = 0;
    TSha256 ChunkListSha256{};
    uint32_t ChunkListHeadLength = 0;
    TSha256 ChunkListHeadSha256{};

    uint64_t DataOffset() const { return RecordOffset + HeaderLength; }
    uint64_t RecordEnd() const { return DataOffset() + CompressedSize; }
};

struct TManifest {
    std::string Version; // as the archive's Version.txt and the signature's "version=" say
    uint64_t ArchiveLength = 0;
    TSha256 ArchiveSha256{};
    std::vector<TManifestEntry> Entries;
};

// The binary form (docs/manifest.md). Raises EManifestError for a manifest
// that its reader would refuse.
std::string WriteManifest(const TManifest& manifest);
// Raises EManifestError when the bytes are not a manifest of this format,
// break a bound, or place an entry outside the archive or over another.
TManifest ParseManifest(std::string_view bytes);

// Reads the manifest file (at most kMaxManifestBytes), checks its signature
// file with the key, then the manifest, and that the signature's trusted
// comment names the manifest's version. Raises EManifestError, or
// ESignatureError for a signature that does not hold; reads files only.
TManifest ReadSignedManifest(const TPublicKey& key, const std::string& manifestFile,
                             const std::string& signatureFile);

struct TSignedManifest {
    TManifest Manifest;
    std::string TrustedComment;
};
// The same for a manifest and its signature file's text at hand, in the
// prehashed form kalmoor-publish writes (the legacy form raises
// EManifestError). Reads nothing.
TSignedManifest VerifyManifest(const TPublicKey& key, std::string_view bytes, std::string_view signatureText);

// The name of a chunk list, beside the archive: named by its SHA-256, so a
// list already fetched for an earlier update is known by its name.
std::string ChunkListFileName(const TSha256& listSha256);

} // namespace platform
