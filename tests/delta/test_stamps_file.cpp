/*
 * Checks the stamps file, which notes size, time, hash and chunks of installed files so that a
 * later plan need not read them. The tests install a game with file times set back an hour, write
 * the stamps, then change files or the stamps themselves and see from the planned way whether the
 * stamps were believed. Bytes altered behind an unchanged size and time are the probe: Installed
 * means the stamp was taken, Record that the file was read. The last tests cover what writing does
 * when something else stands at the stamps' name.
 */
#include "platform/delta/PiecePlanner.h"
#include "platform/delta/StampsFile.h"
#include "platform/install/FileSystem.h"
#include "platform/manifest/ChunkList.h"
#include "tests/delta/DeltaGame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Fixed once for the whole run, so that a file rewritten later can be given exactly the time its
// stamp notes. An hour back, it also lies clearly before the time at which the stamps file is
// written.
const fs::file_time_type kLastHour = fs::file_time_type::clock::now() - std::chrono::hours(1);

// The new version installed an hour ago, and its stamps written since.
void InstallWithStamps(const TDeltaGame& game)
{
    game.InstallNew();
    // The times must be set before the stamps are written, as the stamps note the times they find.
    for (const auto& [name, bytes] : game.files)
        fs::last_write_time(FsPath(game.GamePath(name)), kLastHour);
    WriteStampsFile(game.Game(), game.manifest);
}

// Other bytes of the same size, at the time the stamp notes.
void AlterUnseen(const TDeltaGame& game, const std::string& name)
{
    // The first byte differs while size and time still match the stamp, so only reading the file
    // can reveal the change.
    std::string bytes = game.files.at(name);
    bytes[0] ^= 1;
    WriteFile(game.GamePath(name), bytes);
    fs::last_write_time(FsPath(game.GamePath(name)), kLastHour);
}

// Reads the stamps and plans afresh on each call, so it sees the folder as it is now. It stops
// after the planner's first phase: Chunks here means that the pak would be rebuilt, with no list
// consulted yet.
TEntryWay WayOf(const TDeltaGame& game, const std::string& name)
{
    return TPiecePlanner(game.manifest, game.Game(), ReadStampsFile(game.Game())).Plan()[game.IndexOf(name)].Way;
}

TEST(StampsFile, NotesTheInstalledFilesOfTheirEntrysSize)
{
    TDeltaGame game;
    game.InstallNew();
    // A missing file and one of the wrong size: neither may be noted, which leaves the pak as the
    // only stamp.
    fs::remove(FsPath(game.GamePath("readme.txt")));
    WriteFile(game.GamePath("Data/b.map"), "other size");
    for (const char* name : {"Data/b.map", "Paks/World.pak"})
        fs::last_write_time(FsPath(game.GamePath(name)), kLastHour);
    WriteStampsFile(game.Game(), game.manifest);

    TFileStamp pak;
    ASSERT_EQ(StampAt(game.GamePath("Paks/World.pak"), pak), 0);
    const TManifestEntry& entry = game.manifest.Entries[game.IndexOf("Paks/World.pak")];
    // The whole vector is compared, so an extra stamp fails as well. The chunks are empty because
    // no plan was given to the writer.
    EXPECT_EQ(ReadStampsFile(game.Game()),
              (std::vector<TInstalledStamp>{{"Paks/World.pak", entry.Size, pak.Modified, entry.Sha256, {}}}));
    // Nothing may be left behind under the stamps' name with ".new" added.
    EXPECT_FALSE(fs::exists(FsPath(game.GamePath(std::string(kStampsName) + ".new"))));
}

TEST(StampsFile, AFreshStampSavesReadingTheFile)
{
    TDeltaGame game;
    InstallWithStamps(game);
    AlterUnseen(game, "readme.txt");
    // Taken for installed unread: the stamp is all the planner looked at.
    EXPECT_EQ(WayOf(game, "readme.txt"), TEntryWay::Installed);
}

TEST(StampsFile, AFileChangedSinceIsReadAgain)
{
    TDeltaGame game;
    InstallWithStamps(game);
    std::string readme = game.files.at("readme.txt");
    readme[0] ^= 1;
    // Writing without setting the time back leaves the file newer than its stamp says, though its
    // size is the same. The map is untouched and still goes by its stamp.
    WriteFile(game.GamePath("readme.txt"), readme);
    std::string pak = game.files.at("Paks/World.pak");
    pak[100] ^= 1;
    WriteFile(game.GamePath("Paks/World.pak"), pak);
    EXPECT_EQ(WayOf(game, "readme.txt"), TEntryWay::Record);
    EXPECT_EQ(WayOf(game, "Paks/World.pak"), TEntryWay::Chunks);
    EXPECT_EQ(WayOf(game, "Data/b.map"), TEntryWay::Installed);
}

// The pak's chunks as its list gives them.
std::vector<TStampChunk> ListedChunks(const TDeltaGame& game)
{
    const TManifestEntry& entry = game.manifest.Entries[game.IndexOf("Paks/World.pak")];
    std::vector<TStampChunk> chunks;
    for (const TChunk& chunk : ParseChunkList(game.chunkLists.at(entry.ChunkListSha256)).Chunks)
        chunks.push_back({chunk.Length, chunk.Sha256});
    return chunks;
}

// The pak rebuilt by a plan from an older one (1 MiB less near its start), then stamped.
void InstallByPlanWithStamps(const TDeltaGame& game)
{
    // The plan has to be made while the shorter pak is installed, since a complete pak would be
    // Installed and its plan would carry no chunks. The second InstallNew then stands in for the
    // rebuild, and the stamps are written from the finished files together with that plan.
    game.InstallNew();
    const std::string& pak = game.files.at("Paks/World.pak");
    WriteFile(game.GamePath("Paks/World.pak"), pak.substr(0, 100000) + pak.substr(100000 + (1 << 20)));
    const TPiecePlan plan = PlanOf(game, game.Game());
    // A failed ASSERT leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_EQ(plan[game.IndexOf("Paks/World.pak")].Way, TEntryWay::Chunks);
    game.InstallNew();
    for (const auto& [name, bytes] : game.files)
        fs::last_write_time(FsPath(game.GamePath(name)), kLastHour);
    WriteStampsFile(game.Game(), game.manifest, plan);
}

// Returns a reference into `stamps`. Called on the temporary from ReadStampsFile, the result is
// valid only within the same full expression.
const TInstalledStamp& NotedFor(const std::vector<TInstalledStamp>& stamps, const std::string& name)
{
    for (const TInstalledStamp& stamp : stamps)
        if (stamp.Name == name)
            return stamp;
    throw std::out_of_range(name);
}

TEST(StampsFile, NotesThePlansChunksAndKeepsThemForTheSameContent)
{
    TDeltaGame game;
    ASSERT_NO_FATAL_FAILURE(InstallByPlanWithStamps(game));
    EXPECT_EQ(NotedFor(ReadStampsFile(game.Game()), "Paks/World.pak").Chunks, ListedChunks(game));
    // The readme was not planned by chunks, so its stamp has none.
    EXPECT_TRUE(NotedFor(ReadStampsFile(game.Game()), "readme.txt").Chunks.empty());
    // An install by the whole archive knows no chunks: those of the same content stay.
    WriteStampsFile(game.Game(), game.manifest);
    EXPECT_EQ(NotedFor(ReadStampsFile(game.Game()), "Paks/World.pak").Chunks, ListedChunks(game));
}

TEST(StampsFile, NotedChunksSaveCuttingTheFile)
{
    TDeltaGame game;
    ASSERT_NO_FATAL_FAILURE(InstallByPlanWithStamps(game));
    // The next version changes a byte of the pak; the installed one's bytes are
    // all replaced unseen, which a cut would find.
    const TDeltaGame next([](std::map<std::string, std::string>& files) { files["Paks/World.pak"][3 << 20] ^= 1; });
    const std::string pak = game.GamePath("Paks/World.pak");
    // Zeros of the same size, at the noted time: the stamp still matches, while none of the pak's
    // content is there any more.
    WriteFile(pak, std::string(game.files.at("Paks/World.pak").size(), '\0'));
    fs::last_write_time(FsPath(pak), kLastHour);
    // Plans the next version against the older game's folder, with the stamps written there.
    const TPiecePlan plan = PlanOf(next, game.Game(), ReadStampsFile(game.Game()));
    const TEntryPlan& entry = plan[next.IndexOf("Paks/World.pak")];
    ASSERT_EQ(entry.Way, TEntryWay::Chunks);
    size_t reused = 0;
    for (const TRebuildChunk& chunk : entry.Chunks)
        reused += chunk.Reused;
    // The next pak differs in one byte, so most of its chunks equal the noted ones. Since the file
    // holds only zeros, that many can be reused only if the planner took the chunks from the
    // stamp.
    EXPECT_GT(reused, entry.Chunks.size() / 2);
}

// A way of tampering with the stamps file at the path `stamps`, after stamps that would be
// believed have been written there.
struct TPlantedRow {
    const char* Name;
    std::function<void(const TDeltaGame& game, const std::string& stamps)> Plant;
};

void PrintTo(const TPlantedRow& row, std::ostream* out) { *out << row.Name; }

class PlantedStamps : public ::testing::TestWithParam<TPlantedRow> {};

// Stamps that would have the altered file taken for installed, planted in
// ways the reader must not take: the file is read after all.
TEST_P(PlantedStamps, AreNotTaken)
{
    TDeltaGame game;
    InstallWithStamps(game);
    AlterUnseen(game, "readme.txt");
    const std::string stamps = game.GamePath(kStampsName);
    // First shows that the stamps do hide the altered readme; without this, the Record below could
    // have some other cause.
    ASSERT_EQ(WayOf(game, "readme.txt"), TEntryWay::Installed);
    GetParam().Plant(game, stamps);
    // A skip inside Plant leaves only the row's function, so the test has to return by itself.
    if (::testing::Test::IsSkipped())
        return;
    EXPECT_EQ(WayOf(game, "readme.txt"), TEntryWay::Record);
}

// Frees the stamps' name while keeping the file. A rename leaves its bytes and modification time
// as they were, so in the link row only the link itself is a reason to refuse it.
void MoveOutside(const TDeltaGame& game, const std::string& stamps)
{
    fs::create_directories(FsPath(game.scratch.Path("outside")));
    fs::rename(FsPath(stamps), FsPath(game.scratch.Path("outside/stamps")));
}

INSTANTIATE_TEST_SUITE_P(Planner, PlantedStamps, ::testing::Values(
    TPlantedRow{"Link", [](const TDeltaGame& g, const std::string& stamps) {
        MoveOutside(g, stamps);
        std::error_code error;
        fs::create_symlink(FsPath(g.scratch.Path("outside/stamps")), FsPath(stamps), error);
        if (error)
            GTEST_SKIP() << "no symbolic links here: " << error.message();
    }},
    TPlantedRow{"SecondName", [](const TDeltaGame& g, const std::string& stamps) {
        // The stamps file keeps its name, bytes and time; having a second name is the only thing
        // wrong with it.
        fs::create_directories(FsPath(g.scratch.Path("outside")));
        fs::create_hard_link(FsPath(stamps), FsPath(g.scratch.Path("outside/stamps")));
    }},
#ifndef _WIN32
    TPlantedRow{"Pipe", [](const TDeltaGame&, const std::string& stamps) {
        fs::remove(FsPath(stamps));
        // Reading from a pipe without a writer can block, so the reader has to look at what kind
        // of thing it is before opening it.
        ASSERT_EQ(::mkfifo(stamps.c_str(), 0600), 0);
    }},
#endif
    TPlantedRow{"Folder", [](const TDeltaGame& g, const std::string& stamps) {
        MoveOutside(g, stamps);
        fs::create_directory(FsPath(stamps));
    }},
    TPlantedRow{"Garbage", [](const TDeltaGame&, const std::string& stamps) { WriteFile(stamps, "KSTP garbage"); }},
    TPlantedRow{"Truncated", [](const TDeltaGame&, const std::string& stamps) {
        // Everything but the last byte is intact, so the reader must notice the missing end and
        // not use the stamps before it.
        const std::string bytes = ReadFile(stamps);
        WriteFile(stamps, bytes.substr(0, bytes.size() - 1));
    }},
    TPlantedRow{"Huge", [](const TDeltaGame&, const std::string& stamps) {
        // One byte past the limit. The stamps at the start are unchanged, as resizing only adds
        // zeros at the end.
        fs::resize_file(FsPath(stamps), kMaxStampsBytes + 1);
    }},
    // Written no later than the file it notes: that file may have changed in the same tick.
    TPlantedRow{"NoLaterThanTheFile", [](const TDeltaGame&, const std::string& stamps) {
        // Gives the stamps file the very time of the files it notes: equal times must be refused
        // too, not just earlier ones.
        fs::last_write_time(FsPath(stamps), kLastHour);
    }}),
    [](const auto& info) { return info.param.Name; });

TEST(StampsFile, WritingReplacesWhatIsPlantedWithoutWritingThroughIt)
{
    TDeltaGame game;
    game.InstallNew();
    const std::string victim = game.scratch.Path("outside/victim");
    WriteFile(victim, "a player's file");
    std::error_code error;
    // Links are planted at both names, the final one and the one with ".new" added, so that
    // writing through either would change the victim.
    for (const std::string& name : {std::string(kStampsName), std::string(kStampsName) + ".new"}) {
        fs::create_symlink(FsPath(victim), FsPath(game.GamePath(name)), error);
        if (error)
            GTEST_SKIP() << "no symbolic links here: " << error.message();
    }
    WriteStampsFile(game.Game(), game.manifest);
    EXPECT_EQ(ReadFile(victim), "a player's file");
    // symlink_status looks at the name itself; a plain status would follow a remaining link and
    // report the victim as a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(FsPath(game.GamePath(kStampsName)))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(FsPath(game.GamePath(std::string(kStampsName) + ".new")))));
}

TEST(StampsFile, AFolderAtItsNameFailsTheWriteWithItsName)
{
    TDeltaGame game;
    game.InstallNew();
    fs::create_directory(FsPath(game.GamePath(kStampsName)));
    // The write must fail with an error that names the stamps file, and the folder must still be
    // there afterwards.
    try {
        WriteStampsFile(game.Game(), game.manifest);
        ADD_FAILURE() << "written over a folder";
    } catch (const EPlatformError& failure) {
        EXPECT_NE(std::string(failure.what()).find(kStampsName), std::string::npos) << failure.what();
    }
    EXPECT_TRUE(fs::is_directory(FsPath(game.GamePath(kStampsName))));
}

} // namespace
