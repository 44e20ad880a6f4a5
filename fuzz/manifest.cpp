// Feeds arbitrary bytes to the manifest reader: it either refuses them or
// reads a manifest that writes back to the very same bytes, every entry
// inside the archive it describes.
#include "platform/manifest/Manifest.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    TManifest manifest;
    try {
        manifest = ParseManifest(bytes);
    } catch (const EManifestError&) {
        return 0;
    }
    for (const TManifestEntry& entry : manifest.Entries)
        if (entry.RecordEnd() > manifest.ArchiveLength || entry.DataOffset() < entry.RecordOffset)
            std::abort();
    if (WriteManifest(manifest) != bytes)
        std::abort();
    return 0;
}
