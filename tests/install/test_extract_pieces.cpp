#include "platform/install/FileSystem.h"
#include "platform/install/InstallError.h"
#include "platform/install/ZipMaster.h"
#include "platform/manifest/ChunkList.h"
#include "platform/manifest/Chunker.h"
#include "platform/zip/ZipError.h"
#include "tests/install/GameFolder.h"
#include "tools/publish/Pack.h"
#ifndef _WIN32
#include "platform/install/Recovery.h"
#include "tests/install/FileSizeLimit.h"
#include "tests/support/Environment.h"
#include "tests/support/SmallDisk.h"

#include <csignal>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

namespace {

namespace fs = std::filesystem;
using namespace platform;
using ::testing::HasSubstr;

// Text-like bytes from a seed: the chunker finds its cuts in them, and deflate has work to do.
std::string Words(size_t size, unsigned seed)
{
    static const char* const words[] = {"castle ", "moor ", "river ", "stone ", "sword ", "tower ", "ember ",
                                        "frost ", "raven ", "gate ", "\n", "shield ", "lantern ", "oak "};
    std::mt19937 random(seed);
    std::string bytes;
    while (bytes.size() < size)
        bytes += words[random() % std::size(words)];
    bytes.resize(size);
    return bytes;
}

TSha256 Sha256OfText(const std::string& bytes) { return Sha256Of(bytes.data(), bytes.size()); }

// An update from the game folder's files to a new folder's: the archive
// kalmoor-publish would put on the site, its manifest, and the plan an
// updater makes for the game folder as it is.
class TPieceUpdate {
public:
    explicit TPieceUpdate(const std::string& parent = {}) : game_(parent)
    {
        old_ = Words(5 << 20, 1);
        game_.WriteFile("data/pak.bin", old_);
        fs::copy(game_.Game(), New(), fs::copy_options::recursive);
        WriteNew("readme.txt", "new readme\n");
        // Bytes inserted near the start of the large file: the chunks after them are the old ones.
        WriteNew("data/pak.bin", old_.substr(0, 1 << 20) + Words(30000, 2) + old_.substr(1 << 20));
        WriteNew("fresh/new.txt", "a file the old version lacks\n");
    }

    const TGameFolder& Game() const { return game_; }
    std::string New() const { return new_.Path("new"); }
    void WriteNew(const std::string& relative, const std::string& bytes) const
    {
        ::WriteFile(New() + "/" + relative, bytes, 0644);
    }

    // Packs the new folder and plans as an updater does for the game folder.
    void Publish()
    {
        std::vector<TSourceFile> files;
        for (const auto& item : fs::recursive_directory_iterator(New()))
            if (item.is_regular_file())
                files.push_back({fs::relative(item.path(), New()).generic_string(), item.path().string(), {}, false,
                                 static_cast<uint64_t>(item.file_size())});
        std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
        const std::string site = new_.Path("Kalmoor-Update.zip");
        const TPacked packed = PackArchive(files, site);
        Manifest = packed.Manifest;
        Manifest.ArchiveLength = fs::file_size(site);
        Whole = ReadFile(site);
        for (const TManifestEntry& entry : Manifest.Entries)
            Plan.push_back(PlanEntry(entry, packed));
    }

    // The ranges a planned entry needs from the archive.
    std::vector<TByteSpan> Spans(size_t index) const
    {
        const TManifestEntry& entry = Manifest.Entries[index];
        if (Plan[index].Way == TEntryWay::Record)
            return {{entry.RecordOffset, entry.RecordEnd()}};
        std::vector<TByteSpan> spans;
        for (const TRebuildChunk& chunk : Plan[index].Chunks)
            if (!chunk.Reused)
                spans.push_back({chunk.ArchiveOffset, chunk.ArchiveOffset + chunk.CompressedLength});
        return spans;
    }
    size_t IndexOf(const std::string& name) const
    {
        for (size_t index = 0; index < Manifest.Entries.size(); ++index)
            if (Manifest.Entries[index].Name == name)
                return index;
        throw std::runtime_error("no entry " + name);
    }
    const TRebuildChunk& FirstChunk(bool reused) const
    {
        for (const TRebuildChunk& chunk : Plan[IndexOf("data/pak.bin")].Chunks)
            if (chunk.Reused == reused)
                return chunk;
        throw std::runtime_error("no such chunk");
    }

    // The local copy as the fetch leaves it: the planned bytes, holes elsewhere.
    void WriteLocalCopy() const
    {
        {
            std::ofstream out(game_.Archive(), std::ios::binary);
        }
        fs::resize_file(game_.Archive(), Whole.size());
        std::fstream out(game_.Archive(), std::ios::binary | std::ios::in | std::ios::out);
        for (size_t index = 0; index < Plan.size(); ++index)
            for (const TByteSpan& span : Spans(index)) {
                out.seekp(static_cast<std::streamoff>(span.Start));
                out.write(Local.data() + span.Start, static_cast<std::streamsize>(span.Length()));
            }
    }

    void Install() const
    {
        TZipMaster zip;
        Aim(zip, game_);
        zip.ExtractPieces(Manifest, Plan);
    }

    TManifest Manifest;
    TPiecePlan Plan;
    std::string Whole;
    // What the fetch wrote, where a row may spoil it; the archive's bytes until then.
    std::string Local;

private:
    TEntryPlan PlanEntry(const TManifestEntry& entry, const TPacked& packed) const
    {
        const std::string installed = game_.Path(entry.Name);
        const std::string wanted = ReadFile(New() + "/" + entry.Name);
        if (fs::exists(installed) && ReadFile(installed) == wanted)
            return {TEntryWay::Installed, {}};
        if (!entry.Chunked || !fs::exists(installed))
            return {TEntryWay::Record, {}};
        // The installed file cut as the publisher cuts: its chunks by their SHA-256.
        const std::string old = ReadFile(installed);
        std::map<TSha256, uint64_t> have;
        for (size_t at = 0; at < old.size();) {
            const size_t length =
                ChunkLength(reinterpret_cast<const unsigned char*>(old.data()) + at, old.size() - at);
            have.emplace(Sha256Of(old.data() + at, length), at);
            at += length;
        }
        TEntryPlan plan{TEntryWay::Chunks, {}};
        const TChunkList list = ParseChunkList(packed.ChunkLists.at(entry.ChunkListSha256));
        uint64_t compressed = 0;
        for (const TChunk& chunk : list.Chunks) {
            TRebuildChunk rebuilt{chunk.Length, chunk.Sha256};
            if (const auto found = have.find(chunk.Sha256); found != have.end()) {
                rebuilt.Reused = true;
                rebuilt.InstalledOffset = found->second;
            } else {
                rebuilt.ArchiveOffset = entry.DataOffset() + compressed;
                rebuilt.CompressedLength = chunk.CompressedLength;
            }
            compressed += chunk.CompressedLength;
            plan.Chunks.push_back(rebuilt);
        }
        return plan;
    }

    TGameFolder game_;
    TScratchFolder new_{"kalmoor-new"};
    std::string old_;
};

void Flip(std::string& bytes, uint64_t at) { bytes[at] = static_cast<char>(bytes[at] ^ 0x20); }
void Zero(std::string& bytes, const TByteSpan& span)
{
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(span.Start),
              bytes.begin() + static_cast<std::ptrdiff_t>(span.End), '\0');
}

struct TPieceCase {
    std::string Name;
    // Spoils the update after planning; the new folder is what should then be installed.
    void (*Spoil)(TPieceUpdate& update);
    // Empty when the update goes through.
    std::string Error;
    bool Mismatch = true; // the error is EPieceMismatch: the whole archive can be taken instead
};
void PrintTo(const TPieceCase& row, std::ostream* out) { *out << row.Name; }

class ExtractPieces : public ::testing::TestWithParam<TPieceCase> {};

TEST_P(ExtractPieces, InstallsTheNewFolderOrFailsWithTheFolderAsItWas)
{
    TPieceUpdate update;
    update.Publish();
    update.Local = update.Whole;
    // The update reuses some of the large file's chunks and fetches others.
    ASSERT_NO_THROW(update.FirstChunk(true));
    ASSERT_NO_THROW(update.FirstChunk(false));
    GetParam().Spoil(update);
    update.WriteLocalCopy();
    const TSnapshot before = update.Game().Snapshot();

    if (GetParam().Error.empty()) {
        update.Install();
        EXPECT_EQ(update.Game().Snapshot(), SnapshotOf(update.New()));
        // The local copy goes once the update is in place; the component's end waits for that.
        EXPECT_FALSE(fs::exists(update.Game().Archive()));
    } else if (GetParam().Mismatch) {
        EXPECT_THAT([&] { update.Install(); }, ::testing::ThrowsMessage<EPieceMismatch>(HasSubstr(GetParam().Error)));
        EXPECT_EQ(update.Game().Snapshot(), before);
    } else {
        EXPECT_THAT([&] { update.Install(); }, ::testing::ThrowsMessage<EZipError>(HasSubstr(GetParam().Error)));
        EXPECT_EQ(update.Game().Snapshot(), before);
    }
    EXPECT_THAT(update.Game().Outside(), ::testing::IsEmpty());
}

void AsPlanned(TPieceUpdate&) {}

// The plan found the file installed: neither its record nor the file is touched, whatever it holds now.
void InstalledFileChangedByThePlayer(TPieceUpdate& update)
{
    update.Game().WriteFile("data/levels.dat", "the player's own levels");
    update.WriteNew("data/levels.dat", "the player's own levels");
}

void TamperedFetchedChunk(TPieceUpdate& update)
{
    const TRebuildChunk& chunk = update.FirstChunk(false);
    Flip(update.Local, chunk.ArchiveOffset + chunk.CompressedLength / 2);
}

void HoleWhereAChunkShouldBe(TPieceUpdate& update)
{
    const TRebuildChunk& chunk = update.FirstChunk(false);
    Zero(update.Local, {chunk.ArchiveOffset, chunk.ArchiveOffset + chunk.CompressedLength});
}

void TamperedRecordData(TPieceUpdate& update)
{
    const TManifestEntry& entry = update.Manifest.Entries[update.IndexOf("readme.txt")];
    Flip(update.Local, entry.DataOffset() + entry.CompressedSize / 2);
}

void TamperedRecordHeader(TPieceUpdate& update)
{
    const TManifestEntry& entry = update.Manifest.Entries[update.IndexOf("readme.txt")];
    Flip(update.Local, entry.RecordOffset + 30);
}

void HoleWhereARecordShouldBe(TPieceUpdate& update)
{
    const TManifestEntry& entry = update.Manifest.Entries[update.IndexOf("fresh/new.txt")];
    Zero(update.Local, {entry.RecordOffset, entry.RecordEnd()});
}

// Sizes and CRC hold; only the SHA-256 tells the bytes are not the manifest's.
void RecordOtherThanHashed(TPieceUpdate& update)
{
    update.Manifest.Entries[update.IndexOf("readme.txt")].Sha256 = Sha256OfText("another readme\n");
}

void RebuiltOtherThanHashed(TPieceUpdate& update)
{
    update.Manifest.Entries[update.IndexOf("data/pak.bin")].Sha256 = Sha256OfText("another pak");
}

void InstalledChangedSincePlanned(TPieceUpdate& update)
{
    std::string pak = ReadFile(update.Game().Path("data/pak.bin"));
    Flip(pak, update.FirstChunk(true).InstalledOffset);
    update.Game().WriteFile("data/pak.bin", pak);
}

void BadNameInManifest(TPieceUpdate& update)
{
    update.Manifest.Entries[update.IndexOf("fresh/new.txt")].Name = "../escaped.txt";
}

void PlanForAnotherManifest(TPieceUpdate& update) { update.Plan.pop_back(); }

#ifndef _WIN32
// A reused chunk is read from the installed file itself, never through a link planted in its place.
void InstalledFileIsALink(TPieceUpdate& update)
{
    const std::string elsewhere = update.Game().Path("data/pak-elsewhere.bin");
    fs::rename(update.Game().Path("data/pak.bin"), elsewhere);
    fs::create_symlink(elsewhere, update.Game().Path("data/pak.bin"));
}
#endif

INSTANTIATE_TEST_SUITE_P(Rows, ExtractPieces, ::testing::Values(
    TPieceCase{"RecordChunksAndInstalled", AsPlanned, ""},
    TPieceCase{"InstalledEntryIsLeftAlone", InstalledFileChangedByThePlayer, ""},
    TPieceCase{"TamperedFetchedChunk", TamperedFetchedChunk,
               "entry \"data/pak.bin\": a chunk fetched does not match the manifest"},
    TPieceCase{"HoleWhereAChunkShouldBe", HoleWhereAChunkShouldBe,
               "entry \"data/pak.bin\": a chunk fetched does not match the manifest"},
    TPieceCase{"TamperedRecordData", TamperedRecordData, "entry \"readme.txt\": its data does not match the manifest"},
    TPieceCase{"TamperedRecordHeader", TamperedRecordHeader,
               "entry \"readme.txt\": its local header does not match the manifest"},
    TPieceCase{"HoleWhereARecordShouldBe", HoleWhereARecordShouldBe,
               "entry \"fresh/new.txt\": no local header where the manifest places it"},
    TPieceCase{"RecordOtherThanHashed", RecordOtherThanHashed,
               "entry \"readme.txt\": its data does not match the manifest"},
    TPieceCase{"RebuiltOtherThanHashed", RebuiltOtherThanHashed,
               "entry \"data/pak.bin\": the file rebuilt does not match the manifest"},
    TPieceCase{"InstalledChangedSincePlanned", InstalledChangedSincePlanned,
               "entry \"data/pak.bin\": a chunk of its installed file does not match the manifest"},
    TPieceCase{"PlanForAnotherManifest", PlanForAnotherManifest, "the update's plan does not fit its manifest"},
#ifndef _WIN32
    TPieceCase{"InstalledFileIsALink", InstalledFileIsALink,
               "entry \"data/pak.bin\": its installed file cannot be read"},
#endif
    TPieceCase{"BadNameInManifest", BadNameInManifest, "../escaped.txt", false}),
    [](const auto& info) { return info.param.Name; });

// A file the plan would fetch that holds the record's bytes already stays the file it is.
TEST(ExtractPiecesCompared, LeavesAnInstalledFileThatHoldsTheRecordAlone)
{
    TPieceUpdate update;
    update.Game().WriteFile("readme.txt", "new readme\n");
    update.Publish();
    update.Local = update.Whole;
    const size_t readme = update.IndexOf("readme.txt");
    ASSERT_EQ(update.Plan[readme].Way, TEntryWay::Installed);
    update.Plan[readme] = {TEntryWay::Record, {}};
    update.WriteLocalCopy();
    TFileStamp before;
    ASSERT_EQ(StampAt(update.Game().Path("readme.txt"), before), 0);

    update.Install();

    EXPECT_EQ(update.Game().Snapshot(), SnapshotOf(update.New()));
    TFileStamp after;
    ASSERT_EQ(StampAt(update.Game().Path("readme.txt"), after), 0);
    EXPECT_EQ(after, before);
}

#ifndef _WIN32
// The room the rebuilt file takes is counted before anything is written.
TEST(ExtractPiecesOnASmallDisk, RefusesWhatTheRebuiltFileWouldNotFitIn)
{
    const testsupport::TSmallDisk disk("size=8m");
    if (disk.Path().empty())
        GTEST_SKIP() << disk.Reason();
    TPieceUpdate update(disk.Path());
    update.Publish();
    update.Local = update.Whole;
    update.WriteLocalCopy();
    const TSnapshot before = update.Game().Snapshot();

    EXPECT_THAT([&] { update.Install(); },
                ::testing::ThrowsMessage<EInstallError>(HasSubstr("not enough disk space (needs 7 MB,")));
    EXPECT_EQ(update.Game().Snapshot(), before);
}

// The installation killed at each of its steps, as a crash or a power cut would
// end it (in a child process of the test's own making): the next start's
// recovery finds the old game or the new one.
struct TPieceKillCase {
    std::string StopAt;
    bool Updated = false;
};
void PrintTo(const TPieceKillCase& row, std::ostream* out) { *out << row.StopAt; }

class ExtractPiecesKilled : public ::testing::TestWithParam<TPieceKillCase> {};

TEST_P(ExtractPiecesKilled, TheNextStartFindsTheOldGameOrTheNewOne)
{
    TPieceUpdate update;
    update.Publish();
    update.Local = update.Whole;
    update.WriteLocalCopy();
    const TSnapshot before = update.Game().Snapshot();

    EXPECT_EXIT(
        {
            SetVariable("KALMOOR_TEST_STOP_AT", GetParam().StopAt);
            update.Install();
        },
        ::testing::KilledBySignal(SIGKILL), "");
    RecoverInterruptedUpdates(update.Game().Game(), update.Game().Archive());

    EXPECT_EQ(update.Game().Snapshot(), GetParam().Updated ? SnapshotOf(update.New()) : before);
}

INSTANTIATE_TEST_SUITE_P(EachStep, ExtractPiecesKilled, ::testing::Values(
    TPieceKillCase{"staging", false}, TPieceKillCase{"journal", false}, TPieceKillCase{"renames", false},
    TPieceKillCase{"renamed", false}, TPieceKillCase{"cleanup", true}),
    [](const auto& info) { return info.param.StopAt; });

// A file the disk will not take while it is rebuilt fails as a zip install does, and nothing changes.
TEST(ExtractPiecesOnAFullDisk, FailsWithTheSystemsReasonWhileRebuilding)
{
    TPieceUpdate update;
    update.Publish();
    update.Local = update.Whole;
    update.WriteLocalCopy();
    const TSnapshot before = update.Game().Snapshot();
    {
        const TFileSizeLimit limit(1 << 20);
        try {
            update.Install();
            ADD_FAILURE() << "installed past the limit";
        } catch (const EPieceMismatch& error) {
            ADD_FAILURE() << "a piece mismatch for a disk error: " << error.what();
        } catch (const EInstallError& error) {
            EXPECT_THAT(error.what(), HasSubstr("File too large"));
        }
    }
    EXPECT_EQ(update.Game().Snapshot(), before);
}
#endif

} // namespace
