#pragma once
#include "platform/zip/EntryName.h"
#include "platform/zip/ZipArchive.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One entry of the installation. An update may hold hundreds of thousands:
// every stage works on the one list of them, and each is kept small.
struct TPlannedEntry {
    TZipEntry Entry;
    // Where it goes, below the base folder: the parts of its name joined by
    // "/"; empty for the base folder itself.
    std::string Path;
    bool Folder = false;
    // The installed file holds the entry's bytes already and stays; what was
    // found of it is kept apart, as most entries have none.
    bool Unchanged = false;
    // The number of the file in the staging folder that holds its data until
    // every entry is complete; none for folders, and for files not staged.
    std::optional<uint32_t> Staged;
};

// Checks every entry before anything is written, so that one bad entry
// refuses the whole archive: its name (see ParseEntryName), symbolic links,
// one path given twice, two paths that differ only in letter case, a path
// used both for a file and for a folder, and a name kept for the updater's own
// files (see IsReservedName). Without folder names every file goes into the
// base folder. Raises EZipError naming the entries.
std::vector<TPlannedEntry> PlanExtraction(std::vector<TZipEntry> entries, bool dirNames);

// Where the file of an entry with this name is installed below baseDir, as
// PlanExtraction places it; empty for a folder, and for a name it refuses or
// keeps for the updater's own files.
std::string InstalledFilePathOf(const std::string& baseDir, bool dirNames, const std::string& name);

// Checks that the base folder can take the plan: every existing folder the
// plan writes into lies on the base folder's file system, and the declared
// sizes of all files neither staged yet nor unchanged fit into its free space
// as KeepRoom has it.
// Raises EInstallError otherwise, and when the base folder is missing or its free
// space cannot be told.
void CheckRoom(const std::vector<TPlannedEntry>& plan, const std::string& baseDir);

} // namespace platform
