#include "tests/support/Snapshot.h"

#include <filesystem>

namespace fs = std::filesystem;

TSnapshot SnapshotOf(const std::string& folder)
{
    TSnapshot snapshot;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        // The item itself, a link not followed; throws naming it when it cannot be inspected.
        const fs::file_status status = fs::symlink_status(item.path());
        TNode node{'f', {}, static_cast<unsigned>(status.permissions()) & 07777};
        if (fs::is_directory(status))
            node.Kind = 'd';
        else if (fs::is_symlink(status))
            node = {'l', fs::read_symlink(item.path()).string(), 0};
        else
            node.Bytes = ReadFile(item.path());
        // Lexical: a folder reached through /proc/<pid>/root has no canonical form here.
        snapshot[item.path().lexically_relative(folder).generic_string()] = node;
    }
    return snapshot;
}
