#include "tests/support/Files.h"
#include "platform/install/FileSystem.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

using platform::FsPath;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(FsPath(path), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes, std::optional<unsigned> mode)
{
    fs::create_directories(FsPath(path).parent_path());
    std::ofstream(FsPath(path), std::ios::binary | std::ios::trunc) << bytes;
    if (mode)
        fs::permissions(FsPath(path), static_cast<fs::perms>(*mode));
}

TScratchFolder::TScratchFolder(const std::string& prefix, const std::string& parent)
{
    const fs::path base = parent.empty() ? fs::temp_directory_path() : fs::path(parent);
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
    // Six letters, as mkdtemp gives, so shortened paths in messages keep their length.
    // A name nobody holds yet, made by us alone: creating it is the test.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix + "-";
        for (int i = 0; i < 6; ++i)
            name += letters[pick(seed)];
        if (fs::create_directory(base / name)) {
            fs::permissions(base / name, fs::perms::owner_all, fs::perm_options::replace);
            // Forward slashes on every system, so Path(relative) never mixes them.
            path_ = (base / name).generic_string();
            return;
        }
    }
    throw std::system_error(std::make_error_code(std::errc::file_exists), "no free scratch folder name in " + base.string());
}

TScratchFolder::~TScratchFolder()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}
