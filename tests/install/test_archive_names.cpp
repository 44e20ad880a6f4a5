#include "tests/support/ArchiveBuilder.h"
#include "tests/install/GameFolder.h"

#include "platform/zip/ZipError.h"

#include <gmock/gmock.h>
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
    // Info-ZIP's zip on Linux, Perl's Archive::Zip: UTF-8 without the flag,
    // read as UTF-8 as unzip, 7-Zip, Python and Go read it.
    TToolArchive{"Utf8BytesWithoutTheFlag", Plain("caf\xc3\xa9.txt", "saved data"), "caf\u00e9.txt"},
    // macOS's Archive Utility: decomposed, without the flag.
    TToolArchive{"DecomposedUtf8WithoutTheFlag", Plain("cafe\xcc\x81/\xc3\x9cn.txt", "saved data"),
                 "cafe\u0301/\u00dcn.txt"},
    // The flag is the writer's word; a Unicode Path field beside it is not read.
    TToolArchive{"Utf8FlagBeforeUnicodePath",
                 {"caf\xc3\xa9.txt", "saved data", 0x0800, UnicodePathField("other.txt", "caf\xc3\xa9.txt"),
                  UnicodePathField("other.txt", "caf\xc3\xa9.txt")},
                 "caf\u00e9.txt"},
    // Bytes in the pattern of UTF-8 that UTF-8 forbids stay code page 437:
    // an overlong "/", a UTF-16 surrogate.
    TToolArchive{"OverlongFormIsCodePage437", Plain("\xc0\xaf.txt", "saved data"), "\u2514\u00bb.txt"},
    TToolArchive{"SurrogateIsCodePage437", Plain("\xed\xa0\x80.txt", "saved data"), "\u03c6\u00e1\u00c7.txt"}),
    [](const auto& info) { return info.param.Name; });

struct TRefusedNames {
    std::string Name;
    std::vector<TRawEntry> Entries;
    std::string Message;
};

void PrintTo(const TRefusedNames& row, std::ostream* out) { *out << row.Name; }

class ArchiveWithRefusedNames : public ::testing::TestWithParam<TRefusedNames> {};

TEST_P(ArchiveWithRefusedNames, ChangesNothingAndSaysWhy)
{
    TGameFolder game;
    const TSnapshot before = game.Snapshot();
    std::vector<TRawEntry> entries{Plain("readme.txt", "new readme\n")};
    entries.insert(entries.end(), GetParam().Entries.begin(), GetParam().Entries.end());
    WriteRawZip(game.Archive(), entries);

    EXPECT_THAT([&] { ExtractInto(game); },
                ::testing::ThrowsMessage<platform::EZipError>(::testing::StrEq(GetParam().Message)));
    EXPECT_EQ(game.Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Unzip, ArchiveWithRefusedNames, ::testing::Values(
    // libzip's incons-filename-nul-byte: libzip itself makes the NUL a space.
    TRefusedNames{"NulInAName", {Plain(std::string("te\0t", 4), "saved data")},
                  "entry \"te?t\" has a control character in its name"},
    TRefusedNames{"NulInAFlaggedName", {Plain(std::string("data/caf\xc3\xa9\0.txt", 15), "saved data", 0x0800)},
                  "entry \"data/caf\u00e9?.txt\" has a control character in its name"},
    // NTFS folds letter case beyond A to Z.
    TRefusedNames{"NamesDifferInUmlautCase",
                  {Plain("data/\xc3\x84rger.txt", "one", 0x0800), Plain("data/\xc3\xa4rger.txt", "two", 0x0800)},
                  "the archive holds \"data/\u00c4rger.txt\" and \"data/\u00e4rger.txt\", which would be one file on Windows"},
    TRefusedNames{"NamesDifferInGreekCase",
                  {Plain("\xce\xa3.txt", "one"), Plain("\xcf\x82.txt", "two")},
                  "the archive holds \"\u03a3.txt\" and \"\u03c2.txt\", which would be one file on Windows"},
    // Wine's short name of Qt6Widgets.dll, and NTFS's of the updater's folders.
    TRefusedNames{"WineShortName", {Plain("QT6W~AOJ.DLL", "saved data")},
                  "entry \"QT6W~AOJ.DLL\" uses the name \"QT6W~AOJ.DLL\", which Windows may take for the short name of another file"},
    TRefusedNames{"NtfsShortNameOfTheUpdatersFolders", {Plain("KALMOO~1/part", "saved data")},
                  "entry \"KALMOO~1/part\" uses the name \"KALMOO~1\", which Windows may take for the short name of another file"},
    TRefusedNames{"SuperscriptPort", {Plain("data/LPT\xc2\xb2.ini", "saved data", 0x0800)},
                  "entry \"data/LPT\u00b2.ini\" uses the name \"LPT\u00b2.ini\", which Windows keeps for a device"}),
    [](const auto& info) { return info.param.Name; });

} // namespace
