// Feeds arbitrary bytes to the reader of the installed files' stamps, which
// the updater finds in the game folder and trusts no further than its checks:
// it refuses them, or reads what writes back to the same bytes.
#include "platform/manifest/Manifest.h"
#include "platform/manifest/Stamps.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<TInstalledStamp> stamps;
    try {
        stamps = ParseStamps(bytes);
    } catch (const EManifestError&) {
        return 0;
    }
    if (WriteStamps(stamps) != bytes)
        std::abort();
    return 0;
}
