// Plays the game in the Windows update tests: writes the folder it runs in
// and how many arguments it got, one a line, to the file that
// KALMOOR_TEST_GAME_RECORD names, whole or not at all.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char**)
{
    const char* record = std::getenv("KALMOOR_TEST_GAME_RECORD");
    if (!record)
        return 1;
    const std::u8string folder = std::filesystem::current_path().generic_u8string();
    const std::string part = std::string(record) + ".part";
    std::ofstream(part, std::ios::binary) << std::string(folder.begin(), folder.end()) << "\n" << argc - 1 << "\n";
    std::filesystem::rename(part, record);
    return 0;
}
