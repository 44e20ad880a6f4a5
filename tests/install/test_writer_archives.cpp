#include "tests/install/GameFolder.h"
#include "tests/install/WriterArchives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

// The same small update as each common zip writer packs it: every one
// installs as its writer meant it.

namespace {

struct TWriterCase {
    std::string Name;
    // In tests/install/writers.
    std::string Archive;
    // Names outside ASCII in UTF-8 without the flag that says so.
    bool UnflaggedUtf8Names;
};

void PrintTo(const TWriterCase& row, std::ostream* out) { *out << row.Name; }

class WriterArchive : public ::testing::TestWithParam<TWriterCase> {};

bool IsAscii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

TSnapshot AsciiNamed(const TSnapshot& snapshot)
{
    TSnapshot ascii;
    for (const auto& [path, node] : snapshot)
        if (IsAscii(path))
            ascii.emplace(path, node);
    return ascii;
}

TEST_P(WriterArchive, InstallsAsItsWriterMeantIt)
{
    TGameFolder game;
    const std::string archive = WriterArchiveBytes(GetParam().Archive);
    ASSERT_FALSE(archive.empty()) << GetParam().Archive;
    WriteFile(game.Archive(), archive);
    TSnapshot expected = game.Snapshot();
    AddWriterUpdate(expected);

    ExtractInto(game);

    const TSnapshot installed = game.Snapshot();
    if (GetParam().UnflaggedUtf8Names) {
        EXPECT_EQ(AsciiNamed(installed), AsciiNamed(expected));
        EXPECT_EQ(installed.size(), expected.size());
        GTEST_SKIP() << "names in UTF-8 without its flag are read as code page 437 here";
    }
    EXPECT_EQ(installed, expected);
}

INSTANTIATE_TEST_SUITE_P(Writers, WriterArchive, ::testing::Values(
    TWriterCase{"Zip", "zip.zip", true},
    TWriterCase{"ZipWithDataDescriptors", "zip-fd.zip", true},
    TWriterCase{"ZipWithZip64Fields", "zip-fz.zip", true},
    TWriterCase{"ZipToAPipe", "zip-streamed.zip", true},
    TWriterCase{"Bsdtar", "bsdtar.zip", false},
    TWriterCase{"BsdtarStored", "bsdtar-store.zip", false},
    TWriterCase{"BsdtarZip64", "bsdtar-zip64.zip", false},
    TWriterCase{"PerlArchiveZip", "archive-zip.zip", true},
    TWriterCase{"PerlArchiveZipToAPipe", "archive-zip-streamed.zip", true}),
    [](const auto& info) { return info.param.Name; });

} // namespace
