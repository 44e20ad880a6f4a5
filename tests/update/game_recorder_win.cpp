// Plays the game in the Windows update tests: writes the folder it runs in
// and how many arguments it got, one a line, to the file beside its own
// folder named like it with ".started" added, whole or not at all. An
// elevated updater, as every program under wine is, starts the game through
// the desktop's shell, in the shell's environment: nothing of the test's
// reaches it.

#include <filesystem>
#include <fstream>
#include <string>
#include <windows.h>

int main(int argc, char**)
{
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length == MAX_PATH)
        return 1;
    const std::filesystem::path folder = std::filesystem::path(self).parent_path();
    const std::filesystem::path record = folder.wstring() + L".started";
    const std::u8string current = std::filesystem::current_path().generic_u8string();
    const std::filesystem::path part = record.wstring() + L".part";
    std::ofstream(part, std::ios::binary) << std::string(current.begin(), current.end()) << "\n" << argc - 1 << "\n";
    std::filesystem::rename(part, record);
    return 0;
}
