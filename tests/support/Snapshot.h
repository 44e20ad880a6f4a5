#pragma once
#include "tests/support/Files.h"

#include <map>
#include <ostream>
#include <string>

// One file, folder or link as found on disk.
struct TNode {
    char Kind = 0; // 'f' file, 'd' folder, 'l' link
    std::string Bytes;
    unsigned Mode = 0;

    bool operator==(const TNode& other) const
    {
        return Kind == other.Kind && Bytes == other.Bytes && (!kModesKept || Mode == other.Mode);
    }

    // Windows keeps no permission bits, and nobody installs any there.
#ifdef _WIN32
    static constexpr bool kModesKept = false;
#else
    static constexpr bool kModesKept = true;
#endif
};
// Kind, mode and the start of the bytes, for failure reports.
void PrintTo(const TNode& node, std::ostream* out);
// Every node below a folder by relative path, hidden ones included.
using TSnapshot = std::map<std::string, TNode>;

TSnapshot SnapshotOf(const std::string& folder);
