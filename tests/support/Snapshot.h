#pragma once
#include "tests/support/Files.h"

#include <map>
#include <string>

// One file, folder or link as found on disk.
struct TNode {
    char Kind = 0; // 'f' file, 'd' folder, 'l' link
    std::string Bytes;
    unsigned Mode = 0;
    bool operator==(const TNode&) const = default;
};
// Every node below a folder by relative path, hidden ones included.
using TSnapshot = std::map<std::string, TNode>;

TSnapshot SnapshotOf(const std::string& folder);
