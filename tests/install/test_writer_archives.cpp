/*
 * Installs one stored archive per row into a new game folder and compares the folder's whole
 * snapshot with one predicted beforehand. The rows differ only in the archive, and the same update
 * is expected from all of them.
 */
#include "tests/install/GameFolder.h"
#include "tests/install/WriterArchives.h"

#include <gtest/gtest.h>

#include <string>

// The same small update as each common zip writer packs it: every one
// installs as its writer meant it.

namespace {

struct TWriterCase {
    // Ends the test's name, so GoogleTest needs it unique and made of letters, digits and
    // underscores.
    std::string Name;
    // In tests/install/writers.
    std::string Archive;
};

void PrintTo(const TWriterCase& row, std::ostream* out) { *out << row.Name; }

class WriterArchive : public ::testing::TestWithParam<TWriterCase> {};

TEST_P(WriterArchive, InstallsAsItsWriterMeantIt)
{
    TGameFolder game;
    const std::string archive = WriterArchiveBytes(GetParam().Archive);
    ASSERT_FALSE(archive.empty()) << GetParam().Archive;
    WriteFile(game.Archive(), archive);
    // Taken before extraction, so whatever the folder already holds must survive it, with just the
    // update added.
    TSnapshot expected = game.Snapshot();
    AddWriterUpdate(expected);

    ExtractInto(game);

    EXPECT_EQ(game.Snapshot(), expected);
}

INSTANTIATE_TEST_SUITE_P(Writers, WriterArchive, ::testing::Values(
    TWriterCase{"Zip", "zip.zip"},
    TWriterCase{"ZipWithDataDescriptors", "zip-fd.zip"},
    TWriterCase{"ZipWithZip64Fields", "zip-fz.zip"},
    TWriterCase{"ZipToAPipe", "zip-streamed.zip"},
    TWriterCase{"Bsdtar", "bsdtar.zip"},
    TWriterCase{"BsdtarStored", "bsdtar-store.zip"},
    TWriterCase{"BsdtarZip64", "bsdtar-zip64.zip"},
    TWriterCase{"PerlArchiveZip", "archive-zip.zip"},
    TWriterCase{"PerlArchiveZipToAPipe", "archive-zip-streamed.zip"}),
    [](const auto& info) { return info.param.Name; });

} // namespace
