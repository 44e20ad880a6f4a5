/*
 * Builds a new version's files from seeded bytes, writes them to disk, packs them, and keeps the
 * manifest, chunk lists and archive bytes in memory for the tests. The game folder is created
 * without files; a test fills it with InstallNew and may alter it before planning. PlanOf then
 * drives the planner in the order it needs: the ways chosen on construction, then for each Chunks
 * entry the list's head, then the records that head asks for.
 */
#include "tests/delta/DeltaGame.h"

#include "platform/delta/PiecePlanner.h"
#include "platform/install/FileSystem.h"
#include "tools/publish/Pack.h"

#include <filesystem>
#include <random>
#include <stdexcept>

// The generator's raw numbers are reduced by remainders, not by a standard distribution, so a seed
// gives the same bytes with every standard library. The last word may overshoot `count` by up to
// seven bytes, which the final resize cuts off.
std::string GameBytes(size_t count, unsigned seed)
{
    static const char* const words[] = {"castle ", "moor ", "sword ", "Kalmoor ", "lantern ", "quest\n", "42 ", "rune "};
    std::mt19937 random(seed);
    std::string bytes;
    bytes.reserve(count + 16);
    while (bytes.size() < count) {
        if (random() % 16 == 0)
            bytes += static_cast<char>(random());
        else
            bytes += words[random() % 8];
    }
    bytes.resize(count);
    return bytes;
}

TDeltaGame::TDeltaGame(const std::function<void(std::map<std::string, std::string>& files)>& change)
    : scratch("kalmoor-delta")
{
    files["Data/b.map"] = GameBytes(90000, 2);
    files["Paks/World.pak"] = GameBytes(6 << 20, 3);
    files["readme.txt"] = "Kalmoor 1031\n";
    if (change)
        change(files);
    std::vector<TSourceFile> sources;
    for (const auto& [name, bytes] : files) {
        WriteFile(scratch.Path("new/" + name), bytes);
        sources.push_back({name, scratch.Path("new/" + name), {}, false, bytes.size()});
    }
    TPacked packed = PackArchive(sources, scratch.Path("Kalmoor-Update.zip"));
    manifest = packed.Manifest;
    chunkLists = packed.ChunkLists;
    archive = ReadFile(scratch.Path("Kalmoor-Update.zip"));
    std::filesystem::create_directories(platform::FsPath(Game()));
}

void TDeltaGame::InstallNew() const
{
    for (const auto& [name, bytes] : files)
        WriteFile(GamePath(name), bytes);
}

size_t TDeltaGame::IndexOf(const std::string& name) const
{
    for (size_t i = 0; i < manifest.Entries.size(); ++i)
        if (manifest.Entries[i].Name == name)
            return i;
    // Throws for an unknown name, so a misspelt one ends the test instead of giving a bad index.
    throw std::out_of_range(name);
}

platform::TPiecePlan PlanOf(const TDeltaGame& version, const std::string& folder,
                            const std::vector<platform::TInstalledStamp>& stamps, uint64_t* listBytes)
{
    using namespace platform;
    TPiecePlanner planner(version.manifest, folder, stamps);
    for (size_t i = 0; i < version.manifest.Entries.size(); ++i) {
        if (planner.Plan()[i].Way != TEntryWay::Chunks)
            continue;
        const TManifestEntry& entry = version.manifest.Entries[i];
        const std::string& list = version.chunkLists.at(entry.ChunkListSha256);
        std::vector<std::string> records;
        // The spans count from the start of the whole list, not from the end of its head, so they
        // cut `list` directly.
        for (const TByteSpan& span : planner.TakeHead(i, std::string_view(list).substr(0, entry.ChunkListHeadLength)))
            records.push_back(list.substr(span.Start, span.Length()));
        if (listBytes) {
            *listBytes += entry.ChunkListHeadLength;
            for (const std::string& bytes : records)
                *listBytes += bytes.size();
        }
        planner.TakeRecords(i, records);
    }
    return planner.Plan();
}
