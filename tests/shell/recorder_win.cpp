// Plays the started program in the Windows shell tests: writes the folder it
// runs in and its arguments, one a line, to record.txt in that folder.

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv)
{
    const std::filesystem::path folder = std::filesystem::current_path();
    // Written aside and renamed, so a reader never sees half a record.
    {
        std::ofstream out(folder / "record.part", std::ios::binary);
        out << folder.string() << "\n" << argc - 1 << "\n";
        for (int i = 1; i < argc; ++i)
            out << argv[i] << "\n";
    }
    std::filesystem::rename(folder / "record.part", folder / "record.txt");
    return 0;
}
