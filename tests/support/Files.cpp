#include "tests/support/Files.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const fs::path& path, const std::string& bytes, std::optional<unsigned> mode)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    if (mode)
        fs::permissions(path, static_cast<fs::perms>(*mode));
}

TScratchFolder::TScratchFolder(const std::string& prefix, const std::string& parent)
{
    std::string pattern = ((parent.empty() ? fs::temp_directory_path() : fs::path(parent)) / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
}

TScratchFolder::~TScratchFolder()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}
