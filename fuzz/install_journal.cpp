// Reads any bytes as the journal an interrupted installation left, and
// recovers from it as a start does. Whatever the journal says, nothing
// outside the game folder may change: a file beside it must stay as it is.
#include "fuzz/Scratch.h"
#include "platform/install/InstallError.h"
#include "platform/install/Recovery.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::string kBeside = "beside the game folder";

void Write(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Read(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A game folder with a file and a folder, staged files and backups of the
    // names an installation gives, and the journal.
    const std::string game = Scratch() + "/game";
    fs::remove_all(game);
    fs::create_directories(game + "/data");
    Write(game + "/readme.txt", "readme");
    Write(Scratch() + "/victim", kBeside);
    const std::string staging = game + "/.kalmoor-update-fuzz";
    fs::create_directory(staging);
    for (const char* name : {"0", "1", "old-0", "old-1"})
        Write(staging + "/" + name, name);
    Write(staging + "/journal", std::string(reinterpret_cast<const char*>(data), size));

    try {
        platform::RecoverInterruptedUpdates(game, game + "/Kalmoor-Update.zip");
    } catch (const platform::EInstallError&) {
    }
    if (Read(Scratch() + "/victim") != kBeside || fs::exists(Scratch() + "/data") || fs::exists(Scratch() + "/0"))
        std::abort();
    return 0;
}
