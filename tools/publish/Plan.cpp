#include "tools/publish/Plan.h"

#include "platform/framework/FileStream.h"
#include "platform/install/FileSystem.h"
#include "platform/manifest/Chunker.h"
#include "platform/zip/Deflate.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <set>
#include <thread>
#include <utility>

using namespace platform;

namespace {

using TRanges = std::vector<std::pair<uint64_t, uint64_t>>; // start, end

// Merges ranges, and counts them into the plan's requests.
size_t Merge(TRanges& ranges)
{
    std::sort(ranges.begin(), ranges.end());
    TRanges merged;
    for (const auto& range : ranges) {
        if (!merged.empty() && range.first <= merged.back().second + kMergeGap)
            merged.back().second = std::max(merged.back().second, range.second);
        else
            merged.push_back(range);
    }
    ranges = std::move(merged);
    return ranges.size();
}

uint64_t Bytes(const TRanges& ranges)
{
    uint64_t total = 0;
    for (const auto& range : ranges)
        total += range.second - range.first;
    return total;
}

void Count(TFetchPlan& plan, const TRanges& ranges)
{
    if (ranges.empty())
        return;
    plan.Requests += (ranges.size() + kRangesPerRequest - 1) / kRangesPerRequest;
    plan.SingleRangeRequests += ranges.size();
}

// The chunks of an installed file, cut as the publisher cuts.
std::vector<TChunk> ChunksOf(const std::string& path)
{
    TFileStream in(path, TFileMode::fmOpenRead);
    std::vector<TChunk> chunks;
    std::string window;
    bool atEnd = false;
    for (;;) {
        while (window.size() < kMaxChunk && !atEnd) {
            std::string block(4 << 20, '\0');
            block.resize(in.Read(block.data(), block.size()));
            atEnd = block.empty();
            window += block;
        }
        size_t at = 0;
        while (at < window.size() && (window.size() - at >= kMaxChunk || atEnd)) {
            const size_t length =
                ChunkLength(reinterpret_cast<const unsigned char*>(window.data()) + at, window.size() - at);
            chunks.push_back({static_cast<uint32_t>(length), 0, Sha256Of(window.data() + at, length)});
            at += length;
        }
        window.erase(0, at);
        if (atEnd && window.empty())
            return chunks;
    }
}

TSha256 Sha256OfFile(const std::string& path)
{
    TFileStream in(path, TFileMode::fmOpenRead);
    TSha256Hash hash;
    std::string block(4 << 20, '\0');
    while (const size_t got = in.Read(block.data(), block.size()))
        hash.Update(block.data(), got);
    return hash.Finish();
}

} // namespace

TFetchPlan PlanFetch(const TPacked& packed, uint64_t manifestBytes, const std::vector<TSourceFile>& files,
                     const std::string& oldFolder)
{
    TFetchPlan plan;
    // The manifest and its signature: two whole files.
    plan.ManifestBytes = manifestBytes;
    plan.Requests += 2;
    plan.SingleRangeRequests += 2;
    TRanges archive;
    for (size_t i = 0; i < files.size(); ++i) {
        const TManifestEntry& entry = packed.Manifest.Entries[i];
        const std::filesystem::path path = FsPath(oldFolder + "/" + entry.Name);
        std::error_code error;
        const bool installed = std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error));
        if (installed && std::filesystem::file_size(path) == entry.Size && Sha256OfFile(Utf8Path(path)) == entry.Sha256)
            continue;
        if (!installed || !entry.Chunked) {
            archive.push_back({entry.RecordOffset, entry.RecordEnd()});
            continue;
        }
        const TChunkList list = ParseChunkList(packed.ChunkLists.at(entry.ChunkListSha256));
        const std::vector<TChunk> old = ChunksOf(Utf8Path(path));
        std::set<TSha256> have;
        for (const TChunk& chunk : old)
            have.insert(chunk.Sha256);
        std::set<TSha256> haveGroups;
        for (const TChunkGroup& group : GroupChunks(old))
            haveGroups.insert(group.Content);
        // The head first, then the records of the groups not installed whole.
        TRanges lists{{0, list.Head.Length()}};
        TRanges records;
        for (size_t g = 0; g < list.Head.Groups.size(); ++g) {
            const TChunkGroup& group = list.Head.Groups[g];
            if (haveGroups.count(group.Content))
                continue;
            records.push_back({list.Head.RecordsOffset(g), list.Head.RecordsOffset(g) + list.Head.RecordsLength(g)});
            uint64_t at = entry.DataOffset() + group.CompressedOffset;
            for (uint32_t c = group.FirstChunk; c < group.FirstChunk + group.ChunkCount; ++c) {
                const TChunk& chunk = list.Chunks[c];
                if (!have.count(chunk.Sha256))
                    archive.push_back({at, at + chunk.CompressedLength});
                at += chunk.CompressedLength;
            }
        }
        Merge(records);
        plan.ListBytes += Bytes(lists) + Bytes(records);
        Count(plan, lists);
        Count(plan, records);
    }
    plan.ArchiveRanges = Merge(archive);
    plan.ArchiveBytes = Bytes(archive);
    Count(plan, archive);
    return plan;
}

uint64_t PlainDeflatedSize(const std::vector<TSourceFile>& files, const TPacked& packed)
{
    std::vector<size_t> chunked;
    for (size_t i = 0; i < files.size(); ++i)
        if (packed.Manifest.Entries[i].Chunked)
            chunked.push_back(i);
    // Entries on all cores, each read in blocks.
    std::vector<uint64_t> sizes(chunked.size(), 0);
    std::vector<std::exception_ptr> errors(chunked.size());
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i = next++; i < chunked.size(); i = next++) {
            try {
                TFileStream in(files[chunked[i]].Path, TFileMode::fmOpenRead);
                TDeflatedSize deflated;
                std::string block(1 << 20, '\0');
                while (const size_t got = in.Read(block.data(), block.size()))
                    deflated.Update(block.data(), got);
                sizes[i] = deflated.Finish();
            } catch (...) {
                errors[i] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), chunked.size()); ++t)
        threads.emplace_back(work);
    for (std::thread& thread : threads)
        thread.join();
    for (const std::exception_ptr& error : errors)
        if (error)
            std::rethrow_exception(error);
    uint64_t total = 0;
    for (uint64_t size : sizes)
        total += size;
    return total;
}
