#include "tests/support/ArchiveBuilder.h"
#include "tests/install/GameFolder.h"

#include <gtest/gtest.h>

// Archives as the common Windows archivers write names that are not ASCII;
// each installs under the name Explorer shows for it.

namespace {

// A field a header may carry before the Unicode Path: the extended timestamp.
std::string Timestamp()
{
    return std::string("\x55\x54\x05\x00\x01\x00\x00\x00\x00", 9);
}

TRawEntry Plain(const std::string& headerName, const std::string& data, uint16_t flags = 0)
{
    return {headerName, data, flags, {}, {}};
}

TRawEntry WithUnicodePath(const std::string& headerName, const std::string& utf8Name, const std::string& before = {})
{
    const std::string field = before + UnicodePathField(utf8Name, headerName);
    return {headerName, "saved data", 0, field, field};
}

struct TToolArchive {
    std::string Name;
    TRawEntry Entry;
    std::string Installed; // below the game folder, in UTF-8
};

void PrintTo(const TToolArchive& row, std::ostream* out) { *out << row.Name; }

class ArchiveFromATool : public ::testing::TestWithParam<TToolArchive> {};

TEST_P(ArchiveFromATool, InstallsUnderTheNameExplorerShows)
{
    TGameFolder game;
    TSnapshot expected = game.Snapshot();
    WriteRawZip(game.Archive(), {Plain("readme.txt", "new readme\n"), GetParam().Entry});

    ExtractInto(game);

    expected["readme.txt"].Bytes = "new readme\n";
    const TSnapshot installed = game.Snapshot();
    ASSERT_TRUE(installed.contains(GetParam().Installed)) << "not installed as \"" << GetParam().Installed << "\"";
    EXPECT_EQ(installed.at(GetParam().Installed).Bytes, "saved data");
    for (const auto& [path, file] : installed) {
        if (path != GetParam().Installed && !GetParam().Installed.starts_with(path + "/")) {
            EXPECT_TRUE(expected.contains(path)) << path << " installed besides";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Unzip, ArchiveFromATool, ::testing::Values(
    // WinRAR, and Info-ZIP's Zip on Windows: the name in the system's code
    // page, the Unicode name in an extra field of both headers.
    TToolArchive{"CodePageNameWithUnicodePath", WithUnicodePath("caf\x82.txt", "caf\u00e9.txt"), "caf\u00e9.txt"},
    TToolArchive{"UnicodePathAfterATimestamp", WithUnicodePath("data/K\x94nig.map", "data/K\u00f6nig.map", Timestamp()),
                 "data/K\u00f6nig.map"},
    // Not code page 437 at all: the Unicode name is what the player sees.
    TToolArchive{"GreekWithUnicodePath", WithUnicodePath("\xe1\xe2.sav", "\u03b1\u03b2.sav"), "\u03b1\u03b2.sav"},
    // Explorer's own "Send to compressed folder", before Windows 11.
    TToolArchive{"CodePage437Only", Plain("M\x81ller.sav", "saved data"), "M\u00fcller.sav"},
    // 7-Zip, .NET and Windows 11: UTF-8 with flag bit 11.
    TToolArchive{"Utf8Flag", Plain("caf\u00e9.txt", "saved data", 0x0800), "caf\u00e9.txt"},
    // A field made for another header name, as after a rename by a tool that kept it.
    TToolArchive{"UnicodePathOfAnotherName",
                 {"caf\x82.txt", "saved data", 0, UnicodePathField("other.txt", "other.txt"),
                  UnicodePathField("other.txt", "other.txt")},
                 "caf\u00e9.txt"},
    // UTF-8 bytes without the flag are code page 437 to the format, and to Explorer.
    TToolArchive{"Utf8BytesWithoutTheFlag", Plain("caf\xc3\xa9.txt", "saved data"), "caf\u251c\u2310.txt"}),
    [](const auto& info) { return info.param.Name; });

} // namespace
