/*
 * Checks how the planner chooses between keeping an installed file, fetching its whole record and
 * rebuilding it from chunks. Each test packs a new version, installs it, disturbs the game folder
 * and plans against what is left there. One suite compares the chosen ways, one rebuilds the pak
 * from the plan and limits what may be fetched, and one spoils the chunk list on its way to the
 * planner and expects a refusal. The tables of rows hold the disturbances and the expected
 * outcomes.
 */
#include "platform/delta/PiecePlanner.h"
#include "platform/install/FileSystem.h"
#include "platform/manifest/Chunker.h"
#include "tests/delta/DeltaGame.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Inflates one chunk by itself, with no window from the chunks before it, so it succeeds only if
// the chunk refers to nothing outside its own bytes.
std::string Inflate(std::string_view deflated, size_t length)
{
    z_stream stream{};
    // Negative window bits mean raw deflate data, without a zlib header or checksum.
    EXPECT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
    // One byte more than expected: a chunk that inflates to too much then gives a longer string,
    // and the comparison with the pak fails instead of passing on a cut-off result.
    std::string out(length + 1, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    stream.avail_in = static_cast<uInt>(deflated.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&stream, Z_SYNC_FLUSH);
    // A chunk from the middle of a deflate stream has no final block and ends with Z_OK;
    // Z_STREAM_END comes only where the stream itself ends.
    EXPECT_TRUE(status == Z_OK || status == Z_STREAM_END) << status;
    out.resize(out.size() - stream.avail_out);
    inflateEnd(&stream);
    return out;
}

// The file a Chunks plan rebuilds, from the installed file and the archive's
// bytes within the spans to fetch alone.
std::string Rebuilt(const TDeltaGame& game, const TPiecePlan& plan, size_t index, const std::string& installed)
{
    const std::vector<TByteSpan> spans = ArchiveSpans(game.manifest, plan);
    std::string file;
    for (const TRebuildChunk& chunk : plan[index].Chunks) {
        if (chunk.Reused) {
            file += installed.substr(chunk.InstalledOffset, chunk.Length);
            continue;
        }
        // The chunk must lie whole within one span. A chunk split over two spans, or one the plan
        // forgot to fetch, fails here even though the test has the whole archive in memory.
        const bool fetched = std::any_of(spans.begin(), spans.end(), [&](const TByteSpan& span) {
            return span.Start <= chunk.ArchiveOffset && chunk.ArchiveOffset + chunk.CompressedLength <= span.End;
        });
        EXPECT_TRUE(fetched) << chunk.ArchiveOffset;
        file += Inflate(std::string_view(game.archive).substr(chunk.ArchiveOffset, chunk.CompressedLength), chunk.Length);
    }
    return file;
}

// The skip returns from this function alone, not from the test that led here, so the test body has
// to ask IsSkipped afterwards.
void Link(const std::string& target, const std::string& link)
{
    std::error_code error;
    fs::create_symlink(FsPath(target), FsPath(link), error);
    if (error)
        GTEST_SKIP() << "no symbolic links here: " << error.message();
}

// One disturbance of the installed game and the way each of the three entries must then take.
struct TWaysRow {
    const char* Name;
    std::function<void(const TDeltaGame& game)> Prepare; // on the new version installed
    TEntryWay Map, Pak, Readme;
};

void PrintTo(const TWaysRow& row, std::ostream* out) { *out << row.Name; }

class EntryWays : public ::testing::TestWithParam<TWaysRow> {};

TEST_P(EntryWays, FollowWhatIsInstalled)
{
    TDeltaGame game;
    game.InstallNew();
    GetParam().Prepare(game);
    if (::testing::Test::IsSkipped())
        return;
    // No stamps are passed, so the planner can judge the files only by what it finds in the
    // folder.
    const TPiecePlan plan = PlanOf(game, game.Game());
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[game.IndexOf("Data/b.map")].Way, GetParam().Map);
    EXPECT_EQ(plan[game.IndexOf("Paks/World.pak")].Way, GetParam().Pak);
    EXPECT_EQ(plan[game.IndexOf("readme.txt")].Way, GetParam().Readme);
    // Whatever does not go by Chunks costs its whole record, or nothing.
    uint64_t records = 0;
    for (size_t i = 0; i < plan.size(); ++i)
        if (plan[i].Way == TEntryWay::Record)
            records += game.manifest.Entries[i].RecordEnd() - game.manifest.Entries[i].RecordOffset;
    // Merging may fetch the gap between two neighbouring spans as well. Three entries have at most
    // two gaps between them, each no longer than kMergeGap, hence the upper limit. A pak that goes
    // by Chunks is left out because its chunks add spans that `records` does not count.
    if (GetParam().Pak != TEntryWay::Chunks) {
        uint64_t fetched = 0;
        for (const TByteSpan& span : ArchiveSpans(game.manifest, plan))
            fetched += span.Length();
        EXPECT_GE(fetched, records);
        EXPECT_LE(fetched, records + 2 * kMergeGap);
    }
}

// One-letter names keep the three expected ways of a row, in the order map, pak, readme, readable
// on one line.
const auto I = TEntryWay::Installed;
const auto R = TEntryWay::Record;
const auto C = TEntryWay::Chunks;

INSTANTIATE_TEST_SUITE_P(Planner, EntryWays, ::testing::Values(
    TWaysRow{"Unchanged", [](const TDeltaGame&) {}, I, I, I},
    TWaysRow{"AlteredSameSize", [](const TDeltaGame& g) { WriteFile(g.GamePath("readme.txt"), "Kalmoor 1030\n"); }, I, I, R},
    TWaysRow{"OtherSize", [](const TDeltaGame& g) { WriteFile(g.GamePath("Data/b.map"), "short"); }, R, I, I},
    TWaysRow{"Missing", [](const TDeltaGame& g) { fs::remove(FsPath(g.GamePath("readme.txt"))); }, I, I, R},
    TWaysRow{"FolderAtTheName", [](const TDeltaGame& g) {
        fs::remove(FsPath(g.GamePath("readme.txt")));
        fs::create_directory(FsPath(g.GamePath("readme.txt")));
    }, I, I, R},
    // A link is never followed, even to the very bytes of the entry.
    TWaysRow{"LinkAtTheName", [](const TDeltaGame& g) {
        // The target holds the entry's exact bytes, so a planner that followed the link would
        // answer Installed and fail the row.
        WriteFile(g.scratch.Path("outside/readme.txt"), g.files.at("readme.txt"));
        fs::remove(FsPath(g.GamePath("readme.txt")));
        Link(g.scratch.Path("outside/readme.txt"), g.GamePath("readme.txt"));
    }, I, I, R},
    TWaysRow{"LinkedFolder", [](const TDeltaGame& g) {
        // Here the file itself is a plain one and the link is the folder above it: checking the
        // last part of the path alone would not be enough.
        fs::create_directories(FsPath(g.scratch.Path("outside")));
        fs::rename(FsPath(g.GamePath("Data")), FsPath(g.scratch.Path("outside/Data")));
        Link(g.scratch.Path("outside/Data"), g.GamePath("Data"));
    }, R, I, I},
    TWaysRow{"SecondName", [](const TDeltaGame& g) {
        // The name and bytes in the game folder are untouched; the second hard link to the same
        // file is all that turns this entry from Installed to Record.
        fs::create_directories(FsPath(g.scratch.Path("outside")));
        fs::create_hard_link(FsPath(g.GamePath("readme.txt")), FsPath(g.scratch.Path("outside/readme.txt")));
    }, I, I, R},
#ifndef _WIN32
    TWaysRow{"PipeAtTheName", [](const TDeltaGame& g) {
        fs::remove(FsPath(g.GamePath("readme.txt")));
        // Opening a pipe for reading can block until somebody writes to it, so a planner that
        // opened whatever stands at the name could hang here.
        ASSERT_EQ(::mkfifo(g.GamePath("readme.txt").c_str(), 0600), 0);
    }, I, I, R},
#endif
    TWaysRow{"PakAltered", [](const TDeltaGame& g) {
        std::string pak = g.files.at("Paks/World.pak");
        // A single bit in the middle of the 6 MiB file: the size stays the same, so only the
        // content can give the change away.
        pak[3 << 20] ^= 1;
        WriteFile(g.GamePath("Paks/World.pak"), pak);
    }, I, C, I},
    TWaysRow{"PakShorter", [](const TDeltaGame& g) {
        WriteFile(g.GamePath("Paks/World.pak"), g.files.at("Paks/World.pak").substr(0, 1 << 20));
    }, I, C, I},
    TWaysRow{"PakMissing", [](const TDeltaGame& g) { fs::remove(FsPath(g.GamePath("Paks/World.pak"))); }, I, R, I},
    TWaysRow{"PakLinked", [](const TDeltaGame& g) {
        // The bytes behind the link could serve as a source of chunks, yet the pak goes by Record:
        // a linked file is no more reused in part than it is taken whole.
        fs::create_directories(FsPath(g.scratch.Path("outside")));
        fs::rename(FsPath(g.GamePath("Paks/World.pak")), FsPath(g.scratch.Path("outside/World.pak")));
        Link(g.scratch.Path("outside/World.pak"), g.GamePath("Paks/World.pak"));
    }, I, R, I},
    // Too unlike the entry to be worth cutting.
    TWaysRow{"PakMoreThanTwiceAsLarge", [](const TDeltaGame& g) {
        // Twice 6 MiB and one byte, 12582913 bytes: the smallest size past the double.
        const std::string& pak = g.files.at("Paks/World.pak");
        WriteFile(g.GamePath("Paks/World.pak"), pak + pak + "x");
    }, I, R, I}),
    [](const auto& info) { return info.param.Name; });

// An older pak, derived from the new one, with the most that may be fetched to get from it to the
// new one.
struct TChangeRow {
    const char* Name;
    std::function<std::string(const std::string& pak)> Installed; // from the new pak
    uint64_t MaxFetched; // of the pak's bytes, fetched from the archive
    double MaxListShare; // of the chunk list's records, fetched
};

void PrintTo(const TChangeRow& row, std::ostream* out) { *out << row.Name; }

class PakChange : public ::testing::TestWithParam<TChangeRow> {};

// The rebuilt file is the entry's, from the installed file and the archive's
// planned spans alone, and little more than what changed is fetched.
TEST_P(PakChange, IsRebuiltFromFewFetchedChunks)
{
    TDeltaGame game;
    game.InstallNew();
    const std::string& pak = game.files.at("Paks/World.pak");
    const std::string installed = GetParam().Installed(pak);
    // Only the pak is replaced after the install, so the other entries stay Installed and add
    // neither spans nor list bytes.
    WriteFile(game.GamePath("Paks/World.pak"), installed);
    uint64_t listBytes = 0;
    const TPiecePlan plan = PlanOf(game, game.Game(), {}, &listBytes);
    const size_t index = game.IndexOf("Paks/World.pak");
    ASSERT_EQ(plan[index].Way, TEntryWay::Chunks);
    EXPECT_EQ(Rebuilt(game, plan, index, installed), pak);
    uint64_t fetched = 0;
    // Counts the chunks' inflated lengths, so the limits in the rows are in bytes of the pak and
    // do not depend on how well it compresses.
    for (const TRebuildChunk& chunk : plan[index].Chunks)
        if (!chunk.Reused)
            fetched += chunk.Length;
    EXPECT_LE(fetched, GetParam().MaxFetched);
    const TManifestEntry& entry = game.manifest.Entries[index];
    // The head is fetched whole whatever changed, so it is taken off both sides and only the
    // records are compared.
    EXPECT_LE(double(listBytes - entry.ChunkListHeadLength),
              GetParam().MaxListShare * double(entry.ChunkListLength - entry.ChunkListHeadLength));
    // The other entries are installed: the archive spans are the pak's chunks alone.
    EXPECT_EQ(plan[game.IndexOf("readme.txt")].Way, TEntryWay::Installed);
}

// The limits leave room for chunk borders. An insertion of 1 MiB may also touch the chunk at
// either end of it, hence two chunks of the largest size on top. An empty file offers nothing to
// reuse, so all 6 MiB may be fetched; it still goes by Chunks, unlike a missing one.
INSTANTIATE_TEST_SUITE_P(Planner, PakChange, ::testing::Values(
    // The new pak has 1 MiB more near its start.
    TChangeRow{"InsertionNearTheStart",
               [](const std::string& pak) { return pak.substr(0, 100000) + pak.substr(100000 + (1 << 20)); },
               (1 << 20) + 2 * kMaxChunk, 0.5},
    TChangeRow{"ScatteredBytes", [](const std::string& pak) {
        std::string old = pak;
        // Three changes far apart, each allowed two of the largest chunks: the one it lies in and
        // a neighbour, as a changed byte can also move a cut.
        for (size_t at : {size_t(10), size_t(2 << 20), size_t(5 << 20)})
            old[at] ^= 0x55;
        return old;
    }, 3 * 2 * kMaxChunk, 1},
    TChangeRow{"EmptyFile", [](const std::string&) { return std::string(); }, 6 << 20, 1}),
    [](const auto& info) { return info.param.Name; });

// One way of damaging what the planner is given: a row spoils either the head or the records.
struct TListFault {
    const char* Name;
    std::function<void(std::string& head, std::vector<std::string>& records)> Spoil;
};

void PrintTo(const TListFault& row, std::ostream* out) { *out << row.Name; }

class ListFault : public ::testing::TestWithParam<TListFault> {};

// The planner is driven by hand here, because PlanOf would pass on the list undamaged. Spoil runs
// first on a copy of the head with no records yet: if that changes the head, TakeHead must throw
// and the test is over. Otherwise the true head is accepted, and Spoil runs again on the records
// it asked for.
TEST_P(ListFault, IsRefused)
{
    TDeltaGame game;
    game.InstallNew();
    std::string pak = game.files.at("Paks/World.pak");
    // One changed bit makes the pak go by Chunks, without which no list would be asked for.
    pak[1 << 20] ^= 1;
    WriteFile(game.GamePath("Paks/World.pak"), pak);
    const size_t index = game.IndexOf("Paks/World.pak");
    const TManifestEntry& entry = game.manifest.Entries[index];
    const std::string& list = game.chunkLists.at(entry.ChunkListSha256);

    TPiecePlanner planner(game.manifest, game.Game(), {});
    ASSERT_EQ(planner.Plan()[index].Way, TEntryWay::Chunks);
    std::string head = list.substr(0, entry.ChunkListHeadLength);
    std::vector<std::string> records;
    std::string spoiled = head;
    GetParam().Spoil(spoiled, records);
    if (spoiled != head) {
        EXPECT_THROW(planner.TakeHead(index, spoiled), EManifestError);
        return;
    }
    for (const TByteSpan& span : planner.TakeHead(index, head))
        records.push_back(list.substr(span.Start, span.Length()));
    // With no records there would be nothing to spoil, and the record rows would test nothing.
    ASSERT_FALSE(records.empty());
    GetParam().Spoil(head, records);
    EXPECT_THROW(planner.TakeRecords(index, records), EManifestError);
}

// The record rows check for an empty vector because Spoil is first called before any record has
// been fetched.
INSTANTIATE_TEST_SUITE_P(Planner, ListFault, ::testing::Values(
    TListFault{"HeadByteChanged", [](std::string& head, auto&) { head[40] ^= 1; }},
    TListFault{"HeadShorter", [](std::string& head, auto&) { head.pop_back(); }},
    TListFault{"RecordByteChanged", [](std::string&, auto& records) { if (!records.empty()) records[0][5] ^= 1; }},
    TListFault{"RecordsShorter", [](std::string&, auto& records) { if (!records.empty()) records[0].pop_back(); }},
    TListFault{"RecordsMissing", [](std::string&, auto& records) { records.clear(); }}),
    [](const auto& info) { return info.param.Name; });

} // namespace
