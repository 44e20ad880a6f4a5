#pragma once
#include "platform/manifest/Sha256.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace platform {

// Content-defined chunks of a large entry: the publisher deflates each on its
// own, and the updater cuts an installed file the same way to find the chunks
// it already has, wherever bytes were inserted before them.
//
// A gear hash runs over the bytes of each chunk from its start,
// h = (h << 1) + Gear[byte], so h depends on the last 64 bytes only. A chunk
// ends after the first byte, at least kMinChunk into it, where the top
// kChunkBits bits of h are zero, and after kMaxChunk bytes at the latest.
// 4 KiB to 64 KiB, about 19 KiB on average: a scattered change costs itself
// plus about one chunk, each chunk costs 40 bytes of list, and each flush
// costs the deflater its dictionary (well under 1 % at this size).
constexpr size_t kMinChunk = 4 << 10;
constexpr size_t kMaxChunk = 64 << 10;
constexpr int kChunkBits = 14;
// Entries this large or larger are chunked.
constexpr uint64_t kChunkedEntrySize = 4 << 20;

// The gear table: splitmix64 from the seed 0x4b616c6d6f6f7231 ("Kalmoor1"),
// one output per byte value in order. Fixed for good: changing it changes
// every chunk of every archive.
const std::array<uint64_t, 256>& GearTable();

// The length of the chunk starting at `data`: `count` is what is left of the
// file, or at least kMaxChunk.
size_t ChunkLength(const unsigned char* data, size_t count);

// Chunks are listed in groups, so that an updater fetches only the lists of
// the groups it lacks. A group ends after a chunk whose SHA-256 starts with a
// byte below 4 (one chunk in 64), after kMaxGroup chunks at the latest, and at
// the end of the entry: after an insertion the groups line up again with the
// chunks.
constexpr uint32_t kMaxGroup = 256;
inline bool EndsGroup(const TSha256& chunkHash, uint32_t chunksInGroup)
{
    return chunkHash[0] < 4 || chunksInGroup >= kMaxGroup;
}

} // namespace platform
