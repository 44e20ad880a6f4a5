/*
 * Builds a throwaway game installation in a scratch folder and runs the zip component against it.
 * The constructor lays down the installed files, and the snapshot and listing methods read the
 * disk afresh at each call, so a test can compare the state before an install with the state
 * after. Both installing functions go through Aim, which has to set options and paths before
 * Extract runs.
 */
#include "tests/install/GameFolder.h"
#include "platform/framework/FileStream.h"
#include "platform/install/FileSystem.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

TGameFolder::TGameFolder(const std::string& parent) : scratch_("kalmoor-zip", parent)
{
    // Only the game folder is made here; data and saves come into being through the writes below.
    fs::create_directory(Game());
    WriteFile("kalmoor", "#!/bin/sh\necho old game\n", 0755);
    WriteFile("readme.txt", "old readme\n");
    WriteFile("data/levels.dat", std::string(5000, 'L'));
    WriteFile("saves/slot1.sav", "player one", 0600);
}

// The leading :: picks the free function; without it the method would call itself without end.
void TGameFolder::WriteFile(const std::string& relative, const std::string& bytes, unsigned mode) const
{
    ::WriteFile(Path(relative), bytes, mode);
}

std::vector<std::string> TGameFolder::Outside() const
{
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(scratch_.Path())) {
        if (item.path() != Game() && item.path() != Archive())
            names.push_back(platform::Utf8Path(item.path().filename()));
    }
    return names;
}

std::vector<std::string> TGameFolder::StagingFolders() const
{
    std::vector<std::string> folders;
    for (const auto& item : fs::directory_iterator(Game()))
        if (IsStagingName(platform::Utf8Path(item.path().filename())))
            folders.push_back(platform::Utf8Path(item.path()));
    return folders;
}

TSnapshot TGameFolder::Snapshot() const { return SnapshotOf(Game()); }

unsigned FolderMode()
{
    // umask can only be read by setting it, so it is 0 for a moment and then put back. A mask of
    // 077 gives 0700.
    const mode_t mask = umask(0);
    umask(mask);
    return 0755 & ~mask;
}

std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    // 7 and 23 share no factor, so 23 different letters pass before the run repeats: a, h, o, v, f
    // and so on.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + i * 7 % 23);
    return bytes;
}

void Aim(platform::TZipMaster& zip, const TGameFolder& game, const platform::TExtrOptions& options)
{
    zip.ExtrOptions = options;
    zip.ExtrBaseDir = game.Game();
    zip.ZipFileName = game.Archive();
}

void ExtractInto(const TGameFolder& game, const platform::TExtrOptions& options)
{
    platform::TZipMaster zip;
    Aim(zip, game, options);
    zip.Extract();
}

void InstallArriving(const TGameFolder& game, const std::string& bytes, TArrival arrival)
{
    platform::TZipMaster zip;
    Aim(zip, game);
    if (arrival == TArrival::OnDisk) {
        WriteFile(game.Archive(), bytes);
    } else {
        platform::TFileStream file(game.Archive(), platform::TFileMode::fmCreate);
        platform::TStream& arriving = zip.Receive(file, 0, bytes.size());
        arriving.SetSize(static_cast<int64_t>(bytes.size()));
        // The last piece may be shorter: 10,000 bytes go as 4096, 4096 and 1808.
        for (size_t at = 0; at < bytes.size(); at += 4096)
            arriving.Write(bytes.data() + at, std::min<size_t>(4096, bytes.size() - at));
    }
    // The file stream ended with its block, so Extract starts after it is destroyed.
    zip.Extract();
}
