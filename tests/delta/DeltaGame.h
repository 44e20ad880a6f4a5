#pragma once
#include "platform/manifest/Manifest.h"
#include "platform/manifest/PiecePlan.h"
#include "platform/manifest/Stamps.h"
#include "tests/support/Files.h"

#include <functional>
#include <map>
#include <string>

// The files of a new version, packed as the publisher packs them, and a game
// folder of an older version beside them.
struct TDeltaGame {
    // readme.txt and Data/b.map, small, and Paks/World.pak, large enough to
    // be chunked; `change` alters them before they are packed.
    explicit TDeltaGame(const std::function<void(std::map<std::string, std::string>& files)>& change = {});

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

// Goes through every phase of planning the version for the game folder, with
// the version's whole chunk lists at hand, as the caller does with what it
// fetches; adds the list bytes asked for to `listBytes` when given.
platform::TPiecePlan PlanOf(const TDeltaGame& version, const std::string& folder,
                            const std::vector<platform::TInstalledStamp>& stamps = {}, uint64_t* listBytes = nullptr);
