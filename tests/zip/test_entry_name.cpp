/*
 * Feeds ParseEntryName names as an archive may carry them and checks the result from two sides.
 * Good names must split into the expected parts below the game folder, and bad ones must throw
 * EZipError with the exact message. The bad names come in two tables that share one test body:
 * names that lead outside or name no file, and names that Windows cannot hold.
 */
#include "platform/zip/EntryName.h"
#include "platform/zip/ZipError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using platform::EZipError;
using platform::ParseEntryName;
using Parts = std::vector<std::string>;

struct TGoodName {
    std::string Name;
    std::string Entry;
    // The folders in order and then the last name, without separators; empty when the entry means
    // the game folder itself.
    Parts Expected;
    // Set by a separator at the end of the entry: "tools\" is a folder, while "game.pak" is a
    // file.
    bool Folder;
};

// Names the row in test names and failure reports.
void PrintTo(const TGoodName& row, std::ostream* out) { *out << row.Name; }

class GoodEntryName : public ::testing::TestWithParam<TGoodName> {};

TEST_P(GoodEntryName, SplitsIntoPartsBelowTheGameFolder)
{
    const platform::TEntryPath path = ParseEntryName(GetParam().Entry);
    EXPECT_EQ(path.Parts, GetParam().Expected);
    EXPECT_EQ(path.Folder, GetParam().Folder);
}

// Either slash separates, and parts that are empty or a single dot drop out, so
// "./data//north.map" gives data and north.map. The later rows lie just outside the refusals: dots
// count only when they make up or end a part, so "..a" passes. A device name counts only when it
// is all of the part before the extension, so "CONSOLE.txt" and "my-nul.txt" pass. Ports are
// reserved with one digit from 1 to 9, so "com.txt", "LPT0" and "com10.dat" pass too.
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
    TGoodName{"LeadingSpaceAndDot", " a/.config", {" a", ".config"}, false}),
    [](const auto& info) { return info.param.Name; });

struct TBadName {
    std::string Name;
    std::string Entry;
    // The whole text, quoting the entry as it was given. For a device name it also quotes the part
    // at fault: "data/nul.tar.gz" is refused for "nul.tar.gz".
    std::string Message;
};

void PrintTo(const TBadName& row, std::ostream* out) { *out << row.Name; }

// Serves both tables below. The Windows rows also show that device names match in any letter case
// and with spaces before the extension, as in "con  .txt".
class BadEntryName : public ::testing::TestWithParam<TBadName> {};

TEST_P(BadEntryName, IsRefusedWithItsName)
{
    // The matcher calls the lambda itself and checks the type and the full message together.
    // GetParam is static, so the lambda needs no capture.
    EXPECT_THAT([] { ParseEntryName(GetParam().Entry); },
                ::testing::ThrowsMessage<EZipError>(::testing::StrEq(GetParam().Message)));
}

// A part ".." is refused wherever it stands, even in "data/..", which would still end inside the
// game folder. One letter and a colon at the front count as a drive, with or without a slash after
// it, whereas "ab:c" in the next table is refused for its character. A final single dot without a
// separator names no file, although "./" passes as a folder.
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
    TBadName{"Pipe", "a|b", "entry \"a|b\" has the character \"|\" that Windows does not allow in names"}),
    [](const auto& info) { return info.param.Name; });

} // namespace
