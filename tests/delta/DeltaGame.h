#pragma once
#include "platform/manifest/Manifest.h"
#include "tests/support/Files.h"

#include <map>
#include <string>

// The files of a new version, packed as the publisher packs them, and a game
// folder of an older version beside them.
struct TDeltaGame {
    // readme.txt and Data/b.map, small, and Paks/World.pak, large enough to be chunked.
    TDeltaGame();

    // Writes the new version's files into the game folder, as an install leaves them.
    void InstallNew() const;
    std::string GamePath(const std::string& name) const { return scratch.Path("game/" + name); }
    std::string Game() const { return scratch.Path("game"); }
    size_t IndexOf(const std::string& name) const;

    TScratchFolder scratch;
    std::map<std::string, std::string> files; // the new version's, by name
    platform::TManifest manifest;
    std::map<platform::TSha256, std::string> chunkLists;
    std::string archive; // its bytes
};

// Text-like bytes of a seeded generator: deflate makes something of them.
std::string GameBytes(size_t count, unsigned seed);
