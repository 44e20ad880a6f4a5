/*
 * Builds a small archive on disk, runs the local stager over it to the end and checks every
 * entry's outcome against an expected table. A helper turns the stager's result into a map from
 * entry name to a short verdict, so one map comparison catches missing entries, extra entries and
 * wrong bytes alike.
 */
#include "platform/zip/LocalStaging.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/zip/GameFolder.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using platform::TLocalStager;
using platform::TStagingFolder;

// For each entry, whether its staged file holds what the archive holds.
std::map<std::string, std::string> Staged(const TLocalStager::TResult& result,
                                          const std::map<std::string, std::string>& files)
{
    // Keyed by name, so if two entries shared a name, the later verdict would replace the earlier
    // one.
    std::map<std::string, std::string> seen;
    for (const platform::TLocalEntry& entry : result.Entries) {
        const auto file = files.find(entry.RawName);
        // The empty path is tested first, so "tools/" yields "not staged" even though the files
        // map has no such key.
        if (entry.Staged.empty())
            seen[entry.RawName] = "not staged";
        else if (file == files.end())
            seen[entry.RawName] = "staged, not in the archive";
        else
            seen[entry.RawName] = ReadFile(entry.Staged) == file->second ? "staged" : "staged, other bytes";
    }
    return seen;
}

TEST(LocalStaging, StagesEveryFileOfAFinishedArchive)
{
    TGameFolder game;
    const std::map<std::string, std::string> files{
        {"kalmoor", "new game"}, {"data/levels.dat", Pattern(3000000)}, {"empty.txt", ""}};
    TArchiveBuilder(game.Archive())
        .File("kalmoor", files.at("kalmoor"))
        .StoredFile("data/stored.bin", "kept as it is")
        .File("data/levels.dat", files.at("data/levels.dat"))
        .File("empty.txt", "")
        .Folder("tools/")
        .Write();
    TStagingFolder staging(game.Game());
    TLocalStager stager(game.Archive(), staging);
    // The stored file went into the archive without passing through the files map; unless added
    // here, its verdict would be "staged, not in the archive".
    std::map<std::string, std::string> withStored = files;
    withStored["data/stored.bin"] = "kept as it is";
    const TLocalStager::TResult result = stager.Finish();
    EXPECT_TRUE(result.Whole);
    const std::map<std::string, std::string> expected{{"kalmoor", "staged"},
                                                       {"data/stored.bin", "staged"},
                                                       {"data/levels.dat", "staged"},
                                                       {"empty.txt", "staged"},
                                                       {"tools/", "not staged"}};
    EXPECT_EQ(Staged(result, withStored), expected);
}

} // namespace
