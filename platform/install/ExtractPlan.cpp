#include "platform/install/ExtractPlan.h"
#include "platform/framework/DiskSpace.h"
#include "platform/framework/Dispatch.h"
#include "platform/framework/ShownPath.h"
#include "platform/zip/ZipError.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <sys/stat.h>

namespace platform {
namespace {

// The game comes from Windows, where names that differ only in letter case
// are one file. Only ASCII letters are folded here.
std::string Folded(std::string path)
{
    for (char& c : path) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return path;
}

std::string Quoted(const std::string& path) { return "\"" + ShownPath(path) + "\""; }

// Whole megabytes (2^20 bytes, as file managers count them), rounded as given.
std::string Megabytes(uint64_t bytes, bool roundUp)
{
    const uint64_t mb = uint64_t{1} << 20;
    return std::to_string(bytes / mb + (roundUp && bytes % mb != 0 ? 1 : 0));
}

} // namespace

std::vector<TPlannedEntry> PlanExtraction(std::vector<TZipEntry> entries, bool dirNames)
{
    std::vector<TPlannedEntry> plan;
    for (TZipEntry& entry : entries) {
        if (entry.SymbolicLink)
            throw EZipError("entry " + Quoted(entry.Name) + " is a symbolic link");
        TEntryPath path = ParseEntryName(entry.Name);
        if (!dirNames) {
            if (path.Folder)
                continue;
            path.Parts.erase(path.Parts.begin(), path.Parts.end() - 1);
        }
        plan.push_back({std::move(entry), std::move(path), {}, {}});
        ProcessMessagesPaced();
    }

    std::map<std::string, std::string> files; // folded path -> path as written
    std::set<std::string> folders;             // folded
    for (const TPlannedEntry& planned : plan) {
        const std::vector<std::string>& parts = planned.Path.Parts;
        const size_t folderParts = planned.Path.Folder ? parts.size() : parts.size() - 1;
        for (size_t count = 1; count <= folderParts; ++count)
            folders.insert(Folded(JoinParts(parts, count)));
        if (planned.Path.Folder)
            continue;
        const std::string path = JoinParts(parts, parts.size());
        const auto [known, added] = files.emplace(Folded(path), path);
        if (added)
            continue;
        if (known->second == path)
            throw EZipError("the archive holds " + Quoted(path) + " twice");
        throw EZipError("the archive holds " + Quoted(known->second) + " and " + Quoted(path) +
                        ", which would be one file on Windows");
    }
    for (const auto& [folded, path] : files) {
        if (folders.contains(folded))
            throw EZipError("the archive holds " + Quoted(path) + " both as a file and as a folder");
    }
    return plan;
}

void CheckRoom(const std::vector<TPlannedEntry>& plan, const std::string& baseDir)
{
    struct stat base {};
    if (::stat(baseDir.c_str(), &base) != 0)
        throw EZipError("Cannot update " + Quoted(baseDir) + ": " + std::strerror(errno));

    // Files move into place by renames, which cannot cross to another file system.
    std::set<std::string> seen;
    uint64_t needed = 0;
    for (const TPlannedEntry& planned : plan) {
        ProcessMessagesPaced();
        const std::vector<std::string>& parts = planned.Path.Parts;
        if (!planned.Path.Folder && planned.Staged.empty() && !planned.Unchanged) {
            const uint64_t room = std::numeric_limits<uint64_t>::max() - needed;
            needed += planned.Entry.Size < room ? planned.Entry.Size : room;
        }
        // The deepest folder on the way that exists already is where the data lands.
        for (size_t count = planned.Path.Folder ? parts.size() : parts.size() - 1;; --count) {
            const std::string folder = baseDir + "/" + JoinParts(parts, count);
            if (!seen.insert(folder).second)
                break;
            struct stat st {};
            if (::stat(folder.c_str(), &st) == 0) {
                if (S_ISDIR(st.st_mode) && st.st_dev != base.st_dev)
                    throw EZipError("the folder " + Quoted(folder) + " is on another disk than the game folder");
                break;
            }
            if (count == 0)
                break;
        }
    }

    uint64_t free = 0;
    try {
        free = DiskFree(baseDir);
    } catch (const EPlatformError& error) {
        throw EZipError(error.what());
    }
    if (needed > free)
        throw EZipError("not enough disk space (needs " + Megabytes(needed, true) + " MB, " + Megabytes(free, false) +
                        " MB free)");
}

} // namespace platform
