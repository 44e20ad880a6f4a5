// Feeds any bytes, piece by piece as a download writes them, to the walk that
// stages entries from their local headers while an archive arrives, and waits
// for it and its workers. A bad archive may leave entries unstaged, never
// crash or hang the walk, nor raise anything but EZipError or EInstallError.
#include "fuzz/Scratch.h"
#include "platform/install/InstallError.h"
#include "platform/install/LocalStaging.h"
#include "platform/install/Staging.h"
#include "platform/zip/ZipError.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr size_t kPiece = 4096;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string game = Scratch() + "/game";
    const std::string path = game + "/Kalmoor-Update.zip";
    std::ofstream archive(path, std::ios::binary | std::ios::trunc);
    try {
        platform::TStagingFolder staging(game);
        platform::TLocalStager stager(path, staging);
        stager.Expect(size);
        for (size_t at = 0; at < size; at += kPiece) {
            const size_t count = size - at < kPiece ? size - at : kPiece;
            archive.write(reinterpret_cast<const char*>(data + at), static_cast<std::streamsize>(count));
            archive.flush();
            stager.Arrived(at + count);
        }
        const platform::TLocalStager::TResult result = stager.Finish();
        for (const platform::TLocalEntry& entry : result.Entries)
            if (entry.Staged && !std::filesystem::exists(staging.PathOf(*entry.Staged)))
                std::abort();
    } catch (const platform::EZipError&) {
    } catch (const platform::EInstallError&) {
    }
    return 0;
}
