// Feeds arbitrary bytes to the chunk-list readers, the head alone and each
// group's records as an updater fetches them, and the whole list: each
// refuses them or reads what writes back to the same bytes, the chunks
// tiling the entry.
#include "platform/manifest/ChunkList.h"
#include "platform/manifest/Manifest.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    TChunkListHead head;
    try {
        head = ParseChunkListHead(bytes);
    } catch (const EManifestError&) {
        return 0;
    }
    uint64_t length = 0;
    for (size_t g = 0; g < head.Groups.size(); ++g) {
        if (head.RecordsOffset(g) + head.RecordsLength(g) > bytes.size())
            break;
        try {
            const std::string_view records = bytes.substr(head.RecordsOffset(g), head.RecordsLength(g));
            for (const TChunk& chunk : ParseChunkGroup(head, g, records))
                length += chunk.Length;
        } catch (const EManifestError&) {
            break;
        }
    }
    TChunkList list;
    try {
        list = ParseChunkList(bytes);
    } catch (const EManifestError&) {
        return 0;
    }
    if (length != list.Head.Size || WriteChunkList(list) != bytes)
        std::abort();
    return 0;
}
