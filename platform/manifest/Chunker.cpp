/*
 * Finds where a chunk ends from the bytes themselves: ChunkLength rolls a hash over them with the
 * table that GearTable builds on first use and then shares.
 */
#include "platform/manifest/Chunker.h"

namespace platform {

const std::array<uint64_t, 256>& GearTable()
{
    static const std::array<uint64_t, 256> table = [] {
        std::array<uint64_t, 256> values{};
        uint64_t state = 0x4b616c6d6f6f7231;
        for (uint64_t& value : values) {
            state += 0x9e3779b97f4a7c15;
            uint64_t z = state;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
            z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
            value = z ^ (z >> 31);
        }
        return values;
    }();
    return table;
}

size_t ChunkLength(const unsigned char* data, size_t count)
{
    const size_t end = count < kMaxChunk ? count : kMaxChunk;
    // A rest of at most kMinChunk bytes is one chunk, and a count of 0 gives 0.
    if (end <= kMinChunk)
        return end;
    const std::array<uint64_t, 256>& gear = GearTable();
    uint64_t hash = 0;
    // Bytes more than 64 back have left the hash: starting there gives the same boundaries.
    for (size_t at = kMinChunk - 64; at < end; ++at) {
        hash = (hash << 1) + gear[data[at]];
        // With 14 bits the shift is 50. The byte at `at` belongs to the chunk, hence the length at
        // + 1.
        if (at + 1 >= kMinChunk && (hash >> (64 - kChunkBits)) == 0)
            return at + 1;
    }
    return end;
}

} // namespace platform
