/*
 * Supplies what tests of the writer archives compare: the archive's raw bytes, and the files and
 * folders its installation should add to or replace in an earlier snapshot.
 */
#include "tests/install/WriterArchives.h"
#include "tests/install/GameFolder.h"

std::string WriterArchiveBytes(const std::string& file)
{
    return ReadFile(std::string(WRITER_ARCHIVES) + "/" + file);
}

std::string WriterLevels()
{
    // Each line is 26 bytes plus the digits of its number, 298,894 bytes in all.
    std::string levels;
    for (int level = 1; level <= 10000; ++level)
        levels += "Level " + std::to_string(level) + " of the north road.\n";
    return levels;
}

void AddWriterUpdate(TSnapshot& snapshot)
{
    // Assigning by key replaces entries already in the snapshot and leaves unrelated ones, such as
    // saves, untouched.
    snapshot["readme.txt"] = {'f', "Kalmoor 1.5\n", 0644};
    snapshot["caf\u00e9"] = {'d', "", FolderMode()};
    snapshot["caf\u00e9/\u00dcn\u00efcode.txt"] = {'f', "Gr\u00fc\u00dfe aus Kalmoor\n", 0644};
    snapshot["empty.txt"] = {'f', "", 0644};
    snapshot["empty"] = {'d', "", FolderMode()};
    snapshot["data/levels.dat"] = {'f', WriterLevels(), 0644};
    snapshot["bin"] = {'d', "", FolderMode()};
    snapshot["bin/launch.sh"] = {'f', "#!/bin/sh\necho launched\n", 0755};
}
