// Opens any bytes as an update archive and takes every step of an
// installation that does not write into the game folder: the directory, the
// check of every entry, the room check against an empty scratch folder and
// the reading of every file to its end. A bad archive may only raise EZipError,
// or EInstallError from the room check.
#include "fuzz/Scratch.h"
#include "platform/install/ExtractPlan.h"
#include "platform/install/InstallError.h"
#include "platform/zip/ZipArchive.h"
#include "platform/zip/ZipError.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

void ReadAll(platform::TZipArchive& archive, const std::vector<platform::TPlannedEntry>& plan)
{
    std::vector<char> buffer(64 * 1024);
    for (const platform::TPlannedEntry& planned : plan) {
        if (planned.Folder)
            continue;
        platform::TZipEntryReader reader(archive, planned.Entry);
        while (reader.Read(buffer.data(), buffer.size()) > 0) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = Scratch() + "/update.zip";
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                   static_cast<std::streamsize>(size));
    try {
        platform::TZipArchive archive(path);
        platform::PlanExtraction(archive.Entries(), false);
        const std::vector<platform::TPlannedEntry> plan = platform::PlanExtraction(archive.Entries(), true);
        platform::CheckRoom(plan, Scratch() + "/game");
        ReadAll(archive, plan);
    } catch (const platform::EZipError&) {
    } catch (const platform::EInstallError&) {
    }
    return 0;
}
