#pragma once
#include "platform/manifest/Sha256.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The file in the game folder that notes, after an install, each installed
// file's size, modification time and SHA-256: a file whose size and time are
// still as noted need not be read to know its content. Its name is reserved:
// no archive entry may take it.
constexpr const char* kStampsName = ".kalmoor-installed";
// Bounds a reader holds the file to, whatever it says.
constexpr size_t kMaxStampsBytes = 64 << 20;
constexpr uint32_t kStampsFormat = 1;

// A chunk of an installed file, as the publisher's chunker cuts it.
struct TStampChunk {
    uint32_t Length = 0;
    TSha256 Sha256{};
    friend bool operator==(const TStampChunk&, const TStampChunk&) = default;
};

struct TInstalledStamp {
    std::string Name; // the entry's name, as the manifest gives it
    uint64_t Size = 0;
    int64_t Modified = 0; // nanoseconds, as the file system tells them
    TSha256 Sha256{};
    // The file's chunks, when known (none, or all of them in order): a later
    // update that changes the file then need not cut it again.
    std::vector<TStampChunk> Chunks;
    friend bool operator==(const TInstalledStamp&, const TInstalledStamp&) = default;
};

// The binary form (docs/manifest.md); names in strictly increasing byte
// order, each once; chunks of 1 to kMaxChunk bytes that add up to the size. Raises EManifestError for stamps its reader would refuse.
std::string WriteStamps(const std::vector<TInstalledStamp>& stamps);
// Raises EManifestError when the bytes are not stamps of this format.
std::vector<TInstalledStamp> ParseStamps(std::string_view bytes);

} // namespace platform
