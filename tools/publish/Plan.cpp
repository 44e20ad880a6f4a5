/*
 * Works out, without any network, what an update costs a player and what cutting into chunks costs
 * the archive. PlanFetch runs the planner against an old folder, hands it the pieces of the chunk
 * lists it asks for, and adds up bytes and requests. PlainDeflatedSize deflates the chunked files
 * again as single streams, for comparison.
 */
#include "tools/publish/Plan.h"

#include "platform/framework/FileStream.h"
#include "platform/delta/PiecePlanner.h"
#include "platform/zip/Deflate.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <utility>

using namespace platform;

namespace {

uint64_t Bytes(const std::vector<TByteSpan>& spans)
{
    uint64_t total = 0;
    for (const TByteSpan& span : spans)
        total += span.Length();
    return total;
}

// Counts the same spans twice over: three spans that fit into one request add 1 to Requests and 3
// to SingleRangeRequests.
void Count(TFetchPlan& plan, const std::vector<TByteSpan>& spans)
{
    plan.Requests += SplitRequests(spans).size();
    plan.SingleRangeRequests += spans.size();
}

} // namespace

TFetchPlan PlanFetch(const TPacked& packed, uint64_t manifestBytes, const std::string& oldFolder)
{
    TFetchPlan plan;
    // The manifest and its signature: two whole files.
    plan.ManifestBytes = manifestBytes;
    plan.Requests += 2;
    plan.SingleRangeRequests += 2;
    // As the updater plans it, with the whole lists at hand and no stamps.
    TPiecePlanner planner(packed.Manifest, oldFolder, {});
    for (size_t i = 0; i < packed.Manifest.Entries.size(); ++i) {
        if (planner.Plan()[i].Way != TEntryWay::Chunks)
            continue;
        const TManifestEntry& entry = packed.Manifest.Entries[i];
        // A view into the packed lists, not a copy. The key is the hash under which PackArchive
        // filed the list.
        const std::string_view list = packed.ChunkLists.at(entry.ChunkListSha256);
        // The head first, then the records of the groups not installed whole.
        const std::vector<TByteSpan> head{{0, entry.ChunkListHeadLength}};
        const std::vector<TByteSpan> records = planner.TakeHead(i, list.substr(0, entry.ChunkListHeadLength));
        std::vector<std::string> fetched;
        // The spans count from the start of the whole list, head included.
        for (const TByteSpan& span : records)
            fetched.emplace_back(list.substr(span.Start, span.Length()));
        planner.TakeRecords(i, fetched);
        plan.ListBytes += Bytes(head) + Bytes(records);
        Count(plan, head);
        Count(plan, records);
    }
    // Only now, when the planner has the records of every chunked entry, does it know which chunks
    // are missing from the old files.
    const std::vector<TByteSpan> archive = ArchiveSpans(packed.Manifest, planner.Plan());
    plan.ArchiveRanges = archive.size();
    plan.ArchiveBytes = Bytes(archive);
    Count(plan, archive);
    return plan;
}

// A chunked entry is read again through its Path, so it has to come from a file and not from given
// text.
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
                // An exception that left a thread would end the program. Each one is kept in the
                // slot of its file and raised after all threads have joined, the first in file
                // order.
                errors[i] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> threads;
    // The calling thread only waits here, so the count starts at 0. Without chunked entries no
    // thread starts and the total is 0.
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
