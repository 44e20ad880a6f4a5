// Stands in for the game in the Windows demo, as a shell script does in the
// Linux one: writes game-started.txt into the folder it was started in,
// telling where and how it was started. Built once per version it reports:
// x86_64-w64-mingw32-g++-posix -DKALMOOR_DEMO_GAME_VERSION='"1.0.3.1"' ...
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    std::string arguments;
    for (int i = 1; i < argc; ++i)
        arguments += (i > 1 ? " " : "") + std::string(argv[i]);
    std::ofstream("game-started.txt") << "Kalmoor " KALMOOR_DEMO_GAME_VERSION " in "
                                      << std::filesystem::current_path().string() << " with arguments: '"
                                      << arguments << "'\n";
    return 0;
}
