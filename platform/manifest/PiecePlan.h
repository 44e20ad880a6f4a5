#pragma once
#include "platform/framework/ByteSpan.h"
#include "platform/manifest/Sha256.h"

#include <algorithm>
#include <cstdint>
#include <optional>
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

// Where the archive's bytes lie in its local file: all of them in place, or
// only the spans fetched, one after the other in their order, so a download
// of a few pieces takes no more room than they do and is written straight on.
class TPieceLayout {
public:
    // The local file is the archive.
    TPieceLayout() = default;
    // The local file holds these spans of the archive (sorted, apart), back to back.
    explicit TPieceLayout(std::vector<TByteSpan> spans) : spans_(std::move(spans)), whole_(false)
    {
        uint64_t at = 0;
        for (const TByteSpan& span : spans_) {
            starts_.push_back(at);
            at += span.Length();
        }
        length_ = at;
    }
    // Where the archive's bytes [offset, offset + count) lie in the local
    // file; none when they are not all in one span of it.
    std::optional<uint64_t> Local(uint64_t offset, uint64_t count) const
    {
        if (whole_)
            return offset;
        const auto after = std::upper_bound(spans_.begin(), spans_.end(), offset,
                                            [](uint64_t at, const TByteSpan& span) { return at < span.Start; });
        if (after == spans_.begin())
            return std::nullopt;
        const size_t index = static_cast<size_t>(after - spans_.begin()) - 1;
        const TByteSpan& span = spans_[index];
        if (offset >= span.End || count > span.End - offset)
            return std::nullopt;
        return starts_[index] + (offset - span.Start);
    }
    const std::vector<TByteSpan>& Spans() const { return spans_; }
    // The local file's length, for a layout of spans.
    uint64_t Length() const { return length_; }

private:
    std::vector<TByteSpan> spans_;
    std::vector<uint64_t> starts_;
    uint64_t length_ = 0;
    bool whole_ = true;
};

} // namespace platform
