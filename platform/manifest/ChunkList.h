#pragma once
#include "platform/manifest/Sha256.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

constexpr uint32_t kChunkListFormat = 1;
// The fixed start of a chunk list; its group table follows.
constexpr size_t kChunkListFixedLength = 32;
constexpr size_t kChunkGroupLength = 88;
constexpr size_t kChunkRecordLength = 40;
// Entries larger than this are not chunked: every list stays bounded.
constexpr uint64_t kMaxChunkedSize = uint64_t(1) << 40;

// One chunk: its length in the entry and in the deflated data, and the
// SHA-256 of its bytes in the entry.
struct TChunk {
    uint32_t Length = 0;
    uint32_t CompressedLength = 0;
    TSha256 Sha256{};
};

// A run of chunks (see EndsGroup). Content hashes the chunks' lengths and
// SHA-256s alone, which an updater computes from an installed file too;
// Records hashes the group's records as the list stores them.
struct TChunkGroup {
    uint64_t Offset = 0;
    uint64_t CompressedOffset = 0;
    uint32_t FirstChunk = 0;
    uint32_t ChunkCount = 0;
    TSha256 Content{};
    TSha256 Records{};
};

// The head: sizes and the group table, checked against each other.
struct TChunkListHead {
    uint64_t Size = 0;
    uint64_t CompressedSize = 0;
    uint32_t ChunkCount = 0;
    std::vector<TChunkGroup> Groups;

    size_t Length() const { return kChunkListFixedLength + Groups.size() * kChunkGroupLength; }
    // Where a group's records lie in the list, and how many bytes they take.
    uint64_t RecordsOffset(size_t group) const
    {
        return Length() + uint64_t(Groups[group].FirstChunk) * kChunkRecordLength;
    }
    uint64_t RecordsLength(size_t group) const { return uint64_t(Groups[group].ChunkCount) * kChunkRecordLength; }
};

struct TChunkList {
    TChunkListHead Head;
    std::vector<TChunk> Chunks;
};

// Groups chunks as both sides do, and hashes each group's content.
std::vector<TChunkGroup> GroupChunks(const std::vector<TChunk>& chunks);
// A list of an entry's chunks in their order, grouped; raises EManifestError
// for chunks its reader would refuse.
TChunkList MakeChunkList(const std::vector<TChunk>& chunks);
std::string WriteChunkList(const TChunkList& list);

// The head from the list's first bytes (more may follow); raises
// EManifestError when it does not parse or its groups do not tile the entry.
TChunkListHead ParseChunkListHead(std::string_view bytes);
// One group's records, checked against the group's hashes and offsets; raises
// EManifestError.
std::vector<TChunk> ParseChunkGroup(const TChunkListHead& head, size_t group, std::string_view records);
// A whole list; raises EManifestError.
TChunkList ParseChunkList(std::string_view bytes);

} // namespace platform
