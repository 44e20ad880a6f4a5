/*
 * Builds a throwaway installed game on disk and unpacks archives over it with TZipMaster. The
 * archive lies beside the game folder under one unique root, so Outside can list whatever an
 * extraction left there.
 */
#include "tests/zip/GameFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace fs = std::filesystem;

TGameFolder::TGameFolder(const std::string& parent)
{
    std::string pattern = ((parent.empty() ? fs::temp_directory_path() : fs::path(parent)) / "kalmoor-zip-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a scratch folder");
    root_ = pattern;
    fs::create_directory(Game());
    WriteFile("kalmoor", "#!/bin/sh\necho old game\n", 0755);
    WriteFile("readme.txt", "old readme\n");
    WriteFile("data/levels.dat", std::string(5000, 'L'));
    WriteFile("saves/slot1.sav", "player one", 0600);
}

TGameFolder::~TGameFolder()
{
    std::error_code ignored;
    // The overload with an error code does not throw on a failed removal, which in a destructor
    // would end the program.
    fs::remove_all(root_, ignored);
}

void TGameFolder::WriteFile(const std::string& relative, const std::string& bytes, unsigned mode) const
{
    const fs::path path = Path(relative);
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are written before
    // the mode changes.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    fs::permissions(path, static_cast<fs::perms>(mode));
}

std::vector<std::string> TGameFolder::Outside() const
{
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(root_)) {
        if (item.path() != Game() && item.path() != Archive())
            names.push_back(item.path().filename().string());
    }
    return names;
}

TSnapshot TGameFolder::Snapshot() const { return SnapshotOf(Game()); }

std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + i * 7 % 23);
    return bytes;
}

void ExtractInto(const TGameFolder& game, const platform::TExtrOptions& options)
{
    platform::TZipMaster zip;
    zip.ExtrOptions = options;
    zip.ExtrBaseDir = game.Game();
    zip.ZipFileName = game.Archive();
    zip.Extract();
}
