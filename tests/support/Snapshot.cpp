#include "tests/support/Snapshot.h"

#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

namespace fs = std::filesystem;

TSnapshot SnapshotOf(const std::string& folder)
{
    TSnapshot snapshot;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        struct stat st {};
        if (lstat(item.path().c_str(), &st) != 0)
            throw std::runtime_error("cannot inspect " + item.path().string());
        TNode node{'f', {}, static_cast<unsigned>(st.st_mode & 07777)};
        if (S_ISDIR(st.st_mode))
            node.Kind = 'd';
        else if (S_ISLNK(st.st_mode))
            node = {'l', fs::read_symlink(item.path()).string(), 0};
        else
            node.Bytes = ReadFile(item.path());
        // Lexical: a folder reached through /proc/<pid>/root has no canonical form here.
        snapshot[item.path().lexically_relative(folder).string()] = node;
    }
    return snapshot;
}
