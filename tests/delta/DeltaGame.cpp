#include "tests/delta/DeltaGame.h"

#include "platform/install/FileSystem.h"
#include "tools/publish/Pack.h"

#include <filesystem>
#include <random>
#include <stdexcept>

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

TDeltaGame::TDeltaGame() : scratch("kalmoor-delta")
{
    files["Data/b.map"] = GameBytes(90000, 2);
    files["Paks/World.pak"] = GameBytes(6 << 20, 3);
    files["readme.txt"] = "Kalmoor 1031\n";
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
    throw std::out_of_range(name);
}
