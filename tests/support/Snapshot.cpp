#include "tests/support/Snapshot.h"
#include "platform/install/FileSystem.h"

#include <filesystem>
#include <ostream>

namespace fs = std::filesystem;
using platform::FsPath;
using platform::Utf8Path;

void PrintTo(const TNode& node, std::ostream* out)
{
    *out << node.Kind << " " << std::oct << node.Mode << std::dec << " \"" << node.Bytes.substr(0, 40)
         << (node.Bytes.size() > 40 ? "...\"" : "\"");
}

TSnapshot SnapshotOf(const std::string& folder)
{
    TSnapshot snapshot;
    for (const auto& item : fs::recursive_directory_iterator(FsPath(folder))) {
        // The item itself, a link not followed; throws naming it when it cannot be inspected.
        const fs::file_status status = fs::symlink_status(item.path());
        TNode node{'f', {}, static_cast<unsigned>(status.permissions()) & 07777};
        if (fs::is_directory(status))
            node.Kind = 'd';
        else if (fs::is_symlink(status))
            node = {'l', Utf8Path(fs::read_symlink(item.path())), 0};
        else
            node.Bytes = ReadFile(Utf8Path(item.path()));
        // Lexical: a folder reached through /proc/<pid>/root has no canonical form here.
        snapshot[Utf8Path(item.path().lexically_relative(FsPath(folder)))] = node;
    }
    return snapshot;
}
