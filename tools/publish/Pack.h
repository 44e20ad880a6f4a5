#pragma once
#include "platform/manifest/ChunkList.h"
#include "platform/manifest/Manifest.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One file of the update: its name in the archive, and where its bytes come
// from (a file of the folder, or the text given).
struct TSourceFile {
    std::string Name;
    std::string Path;
    std::string Text;
    bool FromText = false;
    uint64_t Size = 0;
};

struct TPacked {
    platform::TManifest Manifest; // the archive's SHA-256 still unset
    // The written chunk lists by the SHA-256 of their bytes.
    std::map<platform::TSha256, std::string> ChunkLists;
};

// Writes the files, in their order, into a new zip archive: fixed times,
// deflated at level 6 where that is smaller, entries of kChunkedEntrySize or
// more deflated in content-defined chunks, each chunk on its own. Pieces are
// deflated on all cores, at most 64 MiB of them at once. Raises
// platform::EPlatformError when a file cannot be read or the archive written
// (what was written stays), and when the archive would need Zip64.
TPacked PackArchive(const std::vector<TSourceFile>& files, const std::string& archive);
