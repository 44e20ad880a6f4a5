#pragma once
#include "platform/framework/ByteSpan.h"
#include "platform/manifest/Sha256.h"

#include <cstdint>
#include <vector>

namespace platform {

// One chunk of a file rebuilt from a chunked entry: copied from the installed
// file, or inflated on its own from the archive (each chunk ends in a full flush).
struct TRebuildChunk {
    uint64_t Length = 0; // its bytes in the rebuilt file
    TSha256 Sha256{};
    bool Reused = false;
    uint64_t InstalledOffset = 0; // when Reused
    uint64_t ArchiveOffset = 0;   // otherwise: its deflated bytes in the archive
    uint64_t CompressedLength = 0;
};

// How an entry of the manifest reaches the game folder: it is installed
// already, its record comes from the archive, or its file is rebuilt from chunks.
enum class TEntryWay { Installed, Record, Chunks };

struct TEntryPlan {
    TEntryWay Way = TEntryWay::Record;
    std::vector<TRebuildChunk> Chunks; // for Chunks: every chunk of the file, in order
};

// One per entry of the manifest, in its order.
using TPiecePlan = std::vector<TEntryPlan>;

} // namespace platform
