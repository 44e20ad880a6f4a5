/*
 * Checks how names from an archive become paths below the game folder, and how names are folded
 * for comparison without regard to case. ParseEntryName either returns the parts and a folder
 * flag, compared with the rows of GoodEntryName, or throws an EZipError whose whole message is
 * compared with the rows of BadEntryName. The tables of refused names share one test body, so a
 * new reason for refusal needs rows, not code. FoldedCase is checked by whether two names fold to
 * the same text, and one last test fixes what the folded text looks like. The rows carry their
 * whole input and share no state, so they can run in any order.
 */
#include "platform/zip/EntryName.h"
#include "platform/zip/ZipError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using platform::EZipError;
using platform::ParseEntryName;
using Parts = std::vector<std::string>;

// A name that must be accepted, with the path it must turn into.
struct TGoodName {
    std::string Name;
    // The name as the archive would spell it, with either kind of slash.
    std::string Entry;
    // The path's parts in order, with separators, empty parts and "." parts gone. It is empty for
    // "./", which is the game folder itself.
    Parts Expected;
    // True when the entry ends in a slash or backslash: "tools\\" is a folder, "game.pak" is not.
    bool Folder;
};

// Names the row in test names and failure reports.
void PrintTo(const TGoodName& row, std::ostream* out) { *out << row.Name; }

class GoodEntryName : public ::testing::TestWithParam<TGoodName> {};

// An exception from ParseEntryName also fails the row, so these tests catch a rule that has become
// too strict.
TEST_P(GoodEntryName, SplitsIntoPartsBelowTheGameFolder)
{
    const platform::TEntryPath path = ParseEntryName(GetParam().Entry);
    EXPECT_EQ(path.Parts, GetParam().Expected);
    EXPECT_EQ(path.Folder, GetParam().Folder);
}

INSTANTIATE_TEST_SUITE_P(UnzipNames, GoodEntryName, ::testing::Values(
    TGoodName{"Plain", "game.pak", {"game.pak"}, false},
    TGoodName{"Nested", "data/maps/north.map", {"data", "maps", "north.map"}, false},
    TGoodName{"Backslashes", "data\\maps\\north.map", {"data", "maps", "north.map"}, false},
    TGoodName{"DotAndEmptyParts", "./data//north.map", {"data", "north.map"}, false},
    TGoodName{"Folder", "data/./maps/", {"data", "maps"}, true},
    TGoodName{"FolderWithBackslash", "tools\\", {"tools"}, true},
    TGoodName{"FolderOfTheBase", "./", {}, true},
    TGoodName{"DotsInsideNames", "..a/b..c", {"..a", "b..c"}, false},
    TGoodName{"DeviceNameInsideAName", "CONSOLE.txt", {"CONSOLE.txt"}, false},
    TGoodName{"DeviceNameAfterAPrefix", "my-nul.txt", {"my-nul.txt"}, false},
    TGoodName{"PortWithoutNumber", "com.txt", {"com.txt"}, false},
    TGoodName{"PortNumberZero", "LPT0", {"LPT0"}, false},
    TGoodName{"PortNumberTen", "com10.dat", {"com10.dat"}, false},
    TGoodName{"LeadingSpaceAndDot", " a/.config", {" a", ".config"}, false},
    // Windows counts superscripts one to three as port numbers, no other.
    TGoodName{"PortWithSuperscriptFour", "COM\u2074.txt", {"COM\u2074.txt"}, false},
    TGoodName{"PortWithSuperscriptAfterADigit", "lpt1\u00b9", {"lpt1\u00b9"}, false},
    // Not in the form of a short name: too long, no digits after the "~",
    // a long extension, two dots, or wine's form in fewer than eight.
    TGoodName{"TildeInALongName", "Qt6Widgets~1.dll", {"Qt6Widgets~1.dll"}, false},
    TGoodName{"TildeAtTheEnd", "notes~.txt", {"notes~.txt"}, false},
    TGoodName{"TildeAndALetter", "a~b.txt", {"a~b.txt"}, false},
    TGoodName{"TildeAndDigitsThenALetter", "v~1b.txt", {"v~1b.txt"}, false},
    TGoodName{"TildeWithALongExtension", "file~1.text", {"file~1.text"}, false},
    TGoodName{"TildeWithTwoExtensions", "ab~1.tar.gz", {"ab~1.tar.gz"}, false},
    TGoodName{"TildeAndThreeLettersInFewerThanEight", "a~bcd.txt", {"a~bcd.txt"}, false}),
    [](const auto& info) { return info.param.Name; });

// A name that must be refused, with the full text of the error.
struct TBadName {
    std::string Name;
    std::string Entry;
    // The entry is quoted as it was given, with its backslashes and letter case. Where one part is
    // at fault the text may name that part as well: "Aux/readme.txt" is refused for "Aux".
    std::string Message;
};

void PrintTo(const TBadName& row, std::ostream* out) { *out << row.Name; }

class BadEntryName : public ::testing::TestWithParam<TBadName> {};

TEST_P(BadEntryName, IsRefusedWithItsName)
{
    // The matcher needs something to call, hence the lambda; it captures nothing because GetParam
    // is static. No exception, or one of another type, fails the row just as a different text
    // does, so rewording a message means changing its rows.
    EXPECT_THAT([] { ParseEntryName(GetParam().Entry); },
                ::testing::ThrowsMessage<EZipError>(::testing::StrEq(GetParam().Message)));
}

// The rows also fix which reason wins. "data/.." is refused though it would lead back to the game
// folder: ".." is not resolved, and it counts as pointing outside rather than as a name ending in
// a dot. "C:x" is taken for a drive, while "ab:c" in the next table is refused for its colon. "."
// has no file name, but "./" passes in the table of good names because its slash makes it a
// folder.
INSTANTIATE_TEST_SUITE_P(UnzipNames, BadEntryName, ::testing::Values(
    TBadName{"Empty", "", "entry \"\" has no name"},
    TBadName{"DotDot", "../x", "entry \"../x\" points outside the game folder"},
    TBadName{"DotDotBehindBackslashes", "a\\..\\..\\x", "entry \"a\\..\\..\\x\" points outside the game folder"},
    TBadName{"DotDotFolder", "data/..", "entry \"data/..\" points outside the game folder"},
    TBadName{"Absolute", "/etc/passwd", "entry \"/etc/passwd\" points outside the game folder"},
    TBadName{"AbsoluteWithBackslash", "\\x", "entry \"\\x\" points outside the game folder"},
    TBadName{"DriveRelative", "C:x", "entry \"C:x\" points outside the game folder"},
    TBadName{"DriveAbsolute", "z:\\x", "entry \"z:\\x\" points outside the game folder"},
    TBadName{"FileNamedDot", "data/.", "entry \"data/.\" has no file name"},
    TBadName{"LoneDot", ".", "entry \".\" has no file name"}),
    [](const auto& info) { return info.param.Name; });

// Names Windows cannot give a file: refused on every system, since the
// archive is made for Windows players.
INSTANTIATE_TEST_SUITE_P(WindowsNames, BadEntryName, ::testing::Values(
    TBadName{"Con", "CON", "entry \"CON\" uses the name \"CON\", which Windows keeps for a device"},
    TBadName{"PrnWithExtension", "prn.txt", "entry \"prn.txt\" uses the name \"prn.txt\", which Windows keeps for a device"},
    TBadName{"AuxFolder", "Aux/readme.txt", "entry \"Aux/readme.txt\" uses the name \"Aux\", which Windows keeps for a device"},
    TBadName{"NulTwoExtensions", "data/nul.tar.gz", "entry \"data/nul.tar.gz\" uses the name \"nul.tar.gz\", which Windows keeps for a device"},
    TBadName{"Com1", "COM1", "entry \"COM1\" uses the name \"COM1\", which Windows keeps for a device"},
    TBadName{"Com9WithExtension", "com9.log", "entry \"com9.log\" uses the name \"com9.log\", which Windows keeps for a device"},
    TBadName{"Lpt1", "lpt1", "entry \"lpt1\" uses the name \"lpt1\", which Windows keeps for a device"},
    TBadName{"Lpt9Folder", "LPT9\\x", "entry \"LPT9\\x\" uses the name \"LPT9\", which Windows keeps for a device"},
    TBadName{"DeviceWithSpacesBeforeExtension", "con  .txt", "entry \"con  .txt\" uses the name \"con  .txt\", which Windows keeps for a device"},
    TBadName{"TrailingDot", "readme.", "entry \"readme.\" has a name ending in a dot or a space, which Windows drops"},
    TBadName{"TrailingDots", "data/b..", "entry \"data/b..\" has a name ending in a dot or a space, which Windows drops"},
    TBadName{"ThreeDots", ".../x", "entry \".../x\" has a name ending in a dot or a space, which Windows drops"},
    TBadName{"TrailingSpace", "readme.txt ", "entry \"readme.txt \" has a name ending in a dot or a space, which Windows drops"},
    TBadName{"FolderWithTrailingSpace", "data /x", "entry \"data /x\" has a name ending in a dot or a space, which Windows drops"},
    TBadName{"Colon", "ab:c", "entry \"ab:c\" has the character \":\" that Windows does not allow in names"},
    TBadName{"StreamName", "game.exe:Zone.Identifier", "entry \"game.exe:Zone.Identifier\" has the character \":\" that Windows does not allow in names"},
    TBadName{"Star", "data/*.pak", "entry \"data/*.pak\" has the character \"*\" that Windows does not allow in names"},
    TBadName{"Question", "why?", "entry \"why?\" has the character \"?\" that Windows does not allow in names"},
    TBadName{"Quote", "say\"hi\"", "entry \"say\"hi\"\" has the character \"\"\" that Windows does not allow in names"},
    TBadName{"Less", "a<b", "entry \"a<b\" has the character \"<\" that Windows does not allow in names"},
    TBadName{"Greater", "a>b", "entry \"a>b\" has the character \">\" that Windows does not allow in names"},
    TBadName{"Pipe", "a|b", "entry \"a|b\" has the character \"|\" that Windows does not allow in names"},
    TBadName{"ComSuperscriptOne", "COM\u00b9.txt", "entry \"COM\u00b9.txt\" uses the name \"COM\u00b9.txt\", which Windows keeps for a device"},
    TBadName{"LptSuperscriptTwo", "data/LPT\u00b2.ini", "entry \"data/LPT\u00b2.ini\" uses the name \"LPT\u00b2.ini\", which Windows keeps for a device"},
    TBadName{"LptSuperscriptThreeFolder", "lpt\u00b3/x", "entry \"lpt\u00b3/x\" uses the name \"lpt\u00b3\", which Windows keeps for a device"},
    TBadName{"ComSuperscriptBeforeSpaces", "Com\u00b2 .log", "entry \"Com\u00b2 .log\" uses the name \"Com\u00b2 .log\", which Windows keeps for a device"}),
    [](const auto& info) { return info.param.Name; });

// Short 8.3 names, which Windows resolves to the file that has them: refused
// whatever the disk holds, in NTFS's numbered form and in wine's.
INSTANTIATE_TEST_SUITE_P(ShortNames, BadEntryName, ::testing::Values(
    TBadName{"UpdatersFolders", "KALMOO~1", "entry \"KALMOO~1\" uses the name \"KALMOO~1\", which Windows may take for the short name of another file"},
    TBadName{"UpdatersFoldersInSmallLetters", "kalmoo~2/note", "entry \"kalmoo~2/note\" uses the name \"kalmoo~2\", which Windows may take for the short name of another file"},
    TBadName{"NtfsDll", "QT6WID~1.DLL", "entry \"QT6WID~1.DLL\" uses the name \"QT6WID~1.DLL\", which Windows may take for the short name of another file"},
    TBadName{"NtfsHashed", "data/AB12~1.TXT", "entry \"data/AB12~1.TXT\" uses the name \"AB12~1.TXT\", which Windows may take for the short name of another file"},
    TBadName{"NtfsManyDigits", "A~12345.x", "entry \"A~12345.x\" uses the name \"A~12345.x\", which Windows may take for the short name of another file"},
    TBadName{"NtfsFolder", "GAMEDA~1\\x.pak", "entry \"GAMEDA~1\\x.pak\" uses the name \"GAMEDA~1\", which Windows may take for the short name of another file"},
    TBadName{"WineDll", "QT6W~AOJ.DLL", "entry \"QT6W~AOJ.DLL\" uses the name \"QT6W~AOJ.DLL\", which Windows may take for the short name of another file"},
    TBadName{"WineShortLongName", "ab~~~X2Z", "entry \"ab~~~X2Z\" uses the name \"ab~~~X2Z\", which Windows may take for the short name of another file"}),
    [](const auto& info) { return info.param.Name; });

// Two spellings and whether they must count as the same name.
struct TFoldedPair {
    std::string Name;
    std::string One;
    std::string Other;
    // False rows matter as much as true ones: folding too much would make two separate files look
    // like one.
    bool Alike;
};

void PrintTo(const TFoldedPair& row, std::ostream* out) { *out << row.Name; }

// The fixture has the same name as the function under test, so the tests must write
// platform::FoldedCase; the bare name inside them would mean this class.
class FoldedCase : public ::testing::TestWithParam<TFoldedPair> {};

TEST_P(FoldedCase, FoldsNamesAlikeAsNtfsDoes)
{
    // Only equality is compared, not the folded text, so a row says nothing about which case the
    // result is in. A failure prints two booleans; the row's name tells which pair it was.
    EXPECT_EQ(platform::FoldedCase(GetParam().One) == platform::FoldedCase(GetParam().Other), GetParam().Alike);
}

INSTANTIATE_TEST_SUITE_P(Unicode, FoldedCase, ::testing::Values(
    TFoldedPair{"Ascii", "Data/North.MAP", "data/north.map", true},
    TFoldedPair{"Umlaut", "data/\u00c4rger.txt", "data/\u00e4rger.txt", true},
    TFoldedPair{"Cyrillic", "\u0414\u043e\u043c", "\u0434\u041e\u041c", true},
    TFoldedPair{"GreekFinalSigma", "\u03a3", "\u03c2", true},
    TFoldedPair{"TitleCaseDigraph", "\u01c5", "\u01c6", true},
    TFoldedPair{"AlternatingLatinExtended", "\u0100\u012e", "\u0101\u012f", true},
    // Upper case already: NTFS keeps the Kelvin sign apart from K.
    TFoldedPair{"KelvinSign", "\u212a.txt", "k.txt", false},
    // Simple mappings only: "\u00df" does not become "SS".
    TFoldedPair{"SharpS", "stra\u00dfe", "STRASSE", false},
    // NTFS's table stops at the Basic Multilingual Plane.
    TFoldedPair{"DeseretLetters", "\U00010400", "\U00010428", false},
    TFoldedPair{"BytesThatAreNoUtf8", "a\xe4", "a\xc4", false}),
    [](const auto& info) { return info.param.Name; });

// Fixes the folded text itself, which the pairs above leave open.
TEST(FoldedCaseText, LowersAsciiLettersForSwitchesAndPrefixes)
{
    EXPECT_EQ(platform::FoldedCase("-UPDATE .Kalmoor-Download \u00c4\xff"), "-update .kalmoor-download \u00c4\xff");
}

} // namespace
