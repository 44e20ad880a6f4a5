/*
 * Extracts small archives over a prepared game folder and compares the result with what should be
 * there. In the first two tests the expectation starts as a snapshot of the folder before
 * extraction and is edited entry by entry, so a file lost, left over or changed by mistake fails
 * the test as surely as a wrong one. The snapshot must therefore be taken before ExtractInto runs.
 * The option and mode tests are tables of rows; the mode test looks at one file alone.
 */
#include "tests/support/ArchiveBuilder.h"
#include "tests/install/GameFolder.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using platform::TExtrOption;
using platform::TExtrOptions;

TEST(Unzip, ReplacesAndAddsFilesAndFolders)
{
    TGameFolder game;
    // The entries mix replaced and new files, both kinds of slash, folders with an entry of their
    // own and folders known just from a file's path.
    TArchiveBuilder(game.Archive())
        .File("kalmoor", "#!/bin/sh\necho new game\n")
        .File("readme.txt", "new readme\n", 0644)
        .File("data/levels.dat", Pattern(700000), 0640)
        .File("data\\maps\\north.map", "north")
        .Folder("tools/")
        .File("tools/patch.sh", "#!/bin/sh\n", 0755)
        .Folder("empty/")
        .File("docs/manual.txt", "manual", 0644)
        .Write();
    TSnapshot expected = game.Snapshot();
    expected["kalmoor"] = {'f', "#!/bin/sh\necho new game\n", 0755};
    expected["readme.txt"] = {'f', "new readme\n", 0644};
    expected["data/levels.dat"] = {'f', Pattern(700000), 0640};
    // No entry names this folder: it comes from the path of north.map, whose backslashes are read
    // as folder separators.
    expected["data/maps"] = {'d', "", FolderMode()};
    expected["data/maps/north.map"] = {'f', "north", 0644};
    expected["tools"] = {'d', "", FolderMode()};
    expected["tools/patch.sh"] = {'f', "#!/bin/sh\n", 0755};
    expected["empty"] = {'d', "", FolderMode()};
    expected["docs"] = {'d', "", FolderMode()};
    expected["docs/manual.txt"] = {'f', "manual", 0644};

    ExtractInto(game);

    EXPECT_EQ(game.Snapshot(), expected);
}

struct TOptionsCase {
    std::string Name;
    TExtrOptions Options;
    // Edits the snapshot taken before extraction into the one expected after it. A plain function
    // pointer is enough because the lambdas in the rows capture nothing.
    void (*Apply)(TSnapshot& expected);
};

// Names the row in test names and failure reports.
void PrintTo(const TOptionsCase& row, std::ostream* out) { *out << row.Name; }

class UnzipOptions : public ::testing::TestWithParam<TOptionsCase> {};

TEST_P(UnzipOptions, DecideWhereFilesGoAndWhetherTheyReplace)
{
    TGameFolder game;
    TArchiveBuilder(game.Archive())
        .File("readme.txt", "new readme\n", 0644)
        .File("data/new.dat", "new data", 0644)
        .Folder("extra/")
        .Write();
    TSnapshot expected = game.Snapshot();
    GetParam().Apply(expected);

    ExtractInto(game, GetParam().Options);

    EXPECT_EQ(game.Snapshot(), expected);
}

INSTANTIATE_TEST_SUITE_P(Options, UnzipOptions, ::testing::Values(
    TOptionsCase{"AsTheUpdaterSetsThem", AllOptions, [](TSnapshot& expected) {
        // Sets the bytes alone, so the mode must still equal the one in the earlier snapshot.
        expected["readme.txt"].Bytes = "new readme\n";
        expected["data/new.dat"] = {'f', "new data", 0644};
        expected["extra"] = {'d', "", FolderMode()};
    }},
    TOptionsCase{"UpdateAloneReplaces", {TExtrOption::ExtrDirNames, TExtrOption::ExtrUpdate}, [](TSnapshot& expected) {
        expected["readme.txt"].Bytes = "new readme\n";
        expected["data/new.dat"] = {'f', "new data", 0644};
        expected["extra"] = {'d', "", FolderMode()};
    }},
    TOptionsCase{"WithoutOverwriteKeepsExistingFiles", {TExtrOption::ExtrDirNames}, [](TSnapshot& expected) {
        // readme.txt is not touched here, so its old content is expected to survive, while new
        // files and folders still arrive.
        expected["data/new.dat"] = {'f', "new data", 0644};
        expected["extra"] = {'d', "", FolderMode()};
    }},
    TOptionsCase{"WithoutFolderNamesPutsFilesInTheBase", {TExtrOption::ExtrOverWrite}, [](TSnapshot& expected) {
        // data/new.dat loses its folder and lands as new.dat in the base, and the entry extra/
        // makes no folder.
        expected["readme.txt"].Bytes = "new readme\n";
        expected["new.dat"] = {'f', "new data", 0644};
    }}),
    [](const auto& info) { return info.param.Name; });

// Without Existing, no file is put at the path beforehand; without InArchive, the entry carries no
// mode.
struct TModeCase {
    std::string Name;
    std::optional<unsigned> Existing;
    std::optional<unsigned> InArchive;
    unsigned Expected;
};

void PrintTo(const TModeCase& row, std::ostream* out) { *out << row.Name; }

class UnzipMode : public ::testing::TestWithParam<TModeCase> {};

TEST_P(UnzipMode, ComesFromTheArchiveElseTheReplacedFile)
{
    if (!TNode::kModesKept)
        GTEST_SKIP() << "Windows keeps no permission bits";
    TGameFolder game;
    if (GetParam().Existing)
        game.WriteFile("bin/tool", "old tool", *GetParam().Existing);
    TArchiveBuilder(game.Archive()).File("bin/tool", "new tool", GetParam().InArchive).Write();

    ExtractInto(game);

    const TSnapshot after = game.Snapshot();
    // Checked first, since the mode of a file that was never replaced would prove nothing.
    ASSERT_EQ(after.at("bin/tool").Bytes, "new tool");
    EXPECT_EQ(after.at("bin/tool").Mode, GetParam().Expected);
}

// The archive's mode wins (0600 over 0755), then the replaced file's, then 0644. Bits above the
// permissions are dropped: 04755 becomes 0755.
INSTANTIATE_TEST_SUITE_P(Modes, UnzipMode, ::testing::Values(
    TModeCase{"ArchiveModeOnNewFile", std::nullopt, 0755, 0755},
    TModeCase{"ArchiveModeOverReplacedMode", 0755, 0600, 0600},
    TModeCase{"WindowsArchiveKeepsExecutableBit", 0755, std::nullopt, 0755},
    TModeCase{"WindowsArchiveNewFile", std::nullopt, std::nullopt, 0644},
    TModeCase{"SetUserIdIsDropped", std::nullopt, 04755, 0755}),
    [](const auto& info) { return info.param.Name; });

} // namespace
