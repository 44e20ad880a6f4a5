#include "platform/install/ExtractPlan.h"
#include "platform/framework/DiskSpace.h"
#include "platform/framework/Dispatch.h"
#include "platform/framework/ShownPath.h"
#include "platform/install/FileSystem.h"
#include "platform/install/InstallError.h"
#include "platform/install/Staging.h"
#include "platform/zip/ZipError.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <utility>

namespace platform {
namespace {

// The first characters in which two paths differ, letter case aside (see
// FoldedCase); none for the one that ends first, or for both when they fold alike.
std::pair<std::optional<char32_t>, std::optional<char32_t>> FirstDifference(const std::string& a, const std::string& b)
{
    size_t atA = 0, atB = 0;
    while (atA < a.size() && atB < b.size()) {
        const char32_t one = FoldedCharacter(a, atA), other = FoldedCharacter(b, atB);
        if (one != other)
            return {one, other};
    }
    return {atA < a.size() ? std::optional(FoldedCharacter(a, atA)) : std::nullopt,
            atB < b.size() ? std::optional(FoldedCharacter(b, atB)) : std::nullopt};
}

// Letter case aside, with "/" before every other character, so that a path
// sorts right before the paths inside it.
int CompareFolded(const std::string& a, const std::string& b)
{
    const auto [one, other] = FirstDifference(a, b);
    if (!one || !other)
        return one ? 1 : other ? -1 : 0;
    const auto rank = [](char32_t c) { return c == U'/' ? U'\0' : c; };
    return rank(*one) < rank(*other) ? -1 : 1;
}

// Whether `inner` lies inside the folder `outer`, letter case aside.
bool Inside(const std::string& inner, const std::string& outer)
{
    const auto [one, other] = FirstDifference(inner, outer);
    return !other && one == U'/';
}

std::string Quoted(const std::string& name) { return "\"" + ShownName(name) + "\""; }

} // namespace

std::vector<TPlannedEntry> PlanExtraction(std::vector<TZipEntry> entries, bool dirNames)
{
    std::vector<TPlannedEntry> plan;
    plan.reserve(entries.size());
    for (TZipEntry& entry : entries) {
        if (entry.SymbolicLink)
            throw EZipError("entry " + Quoted(entry.Name) + " is a symbolic link");
        TEntryPath path = ParseEntryName(entry.Name);
        // Folder entries are dropped and files keep only the last part of their path, so "a/x.txt"
        // and "b/x.txt" both become "x.txt" and are refused below as given twice.
        if (!dirNames) {
            if (path.Folder)
                continue;
            path.Parts.erase(path.Parts.begin(), path.Parts.end() - 1);
        }
        if (!path.Parts.empty() && IsReservedName(path.Parts[0]))
            throw EZipError("entry " + Quoted(entry.Name) + " has a name reserved for the updater's own files");
        // The entry is moved away here, so checks that name it in a message must come before this
        // line.
        plan.push_back({std::move(entry), JoinedPath(path.Parts, path.Parts.size()), path.Folder, false, {}});
        ProcessMessagesPaced();
    }
    entries = {};

    // In this order a path comes right after the same one in other letter
    // cases, and right before the paths inside it: each clash is between neighbours.
    std::vector<uint32_t> order(plan.size());
    // Only these indices are sorted; the plan itself keeps the order of the archive.
    for (uint32_t index = 0; index < order.size(); ++index)
        order[index] = index;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return CompareFolded(plan[a].Path, plan[b].Path) < 0;
    });
    for (size_t at = 0; at + 1 < order.size(); ++at) {
        const TPlannedEntry& one = plan[order[at]];
        const TPlannedEntry& next = plan[order[at + 1]];
        // Folders may repeat or nest freely, even in different letter case; a clash needs at least
        // one file.
        if (one.Folder && next.Folder)
            continue;
        if (CompareFolded(one.Path, next.Path) == 0) {
            if (one.Folder || next.Folder)
                throw EZipError("the archive holds " + Quoted(one.Folder ? next.Path : one.Path) +
                                " both as a file and as a folder");
            if (one.Path == next.Path)
                throw EZipError("the archive holds " + Quoted(one.Path) + " twice");
            throw EZipError("the archive holds " + Quoted(one.Path) + " and " + Quoted(next.Path) +
                            ", which would be one file on Windows");
        }
        if (!one.Folder && Inside(next.Path, one.Path))
            throw EZipError("the archive holds " + Quoted(one.Path) + " both as a file and as a folder");
    }
    return plan;
}

void CheckRoom(const std::vector<TPlannedEntry>& plan, const std::string& baseDir)
{
    TFileInfo base;
    if (const int error = Inspect(baseDir, true, base); error || base.Kind == TFileKind::Missing)
        throw EInstallError(PathMessage("Cannot update", baseDir, SystemMessage(error ? error : MissingError)));

    // Files move into place by renames, which cannot cross to another file system.
    std::set<std::string> seen;
    uint64_t needed = 0;
    for (const TPlannedEntry& planned : plan) {
        ProcessMessagesPaced();
        if (!planned.Folder && !planned.Staged && !planned.Unchanged) {
            const uint64_t room = std::numeric_limits<uint64_t>::max() - needed;
            needed += planned.Entry.Size < room ? planned.Entry.Size : room;
        }
        // The deepest folder on the way that exists already is where the data lands.
        std::string relative = planned.Folder ? planned.Path : FolderOf(planned.Path);
        for (;;) {
            const std::string folder = relative.empty() ? baseDir : baseDir + "/" + relative;
            if (!seen.insert(folder).second)
                break;
            TFileInfo info;
            if (Inspect(folder, true, info) == 0 && info.Kind != TFileKind::Missing) {
                if (info.Kind == TFileKind::Folder && info.Volume != base.Volume)
                    throw EInstallError("the folder \"" + ShownPath(folder) + "\" is on another disk than the game folder");
                break;
            }
            if (relative.empty())
                break;
            relative = FolderOf(relative);
        }
    }

    try {
        // Renames alone need no room of their own.
        if (needed > 0)
            KeepRoom(baseDir, needed);
    } catch (const EPlatformError& error) {
        throw EInstallError(error.what());
    }
}

std::string InstalledFilePathOf(const std::string& baseDir, bool dirNames, const std::string& name)
{
    try {
        TEntryPath path = ParseEntryName(name);
        if (path.Folder)
            return {};
        if (!dirNames)
            path.Parts.erase(path.Parts.begin(), path.Parts.end() - 1);
        if (IsReservedName(path.Parts[0]))
            return {};
        return baseDir + "/" + JoinedPath(path.Parts, path.Parts.size());
    } catch (const EZipError&) {
        return {};
    }
}

} // namespace platform
