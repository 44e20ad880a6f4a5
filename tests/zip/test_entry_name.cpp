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
    Parts Expected;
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

INSTANTIATE_TEST_SUITE_P(UnzipNames, GoodEntryName, ::testing::Values(
    TGoodName{"Plain", "game.pak", {"game.pak"}, false},
    TGoodName{"Nested", "data/maps/north.map", {"data", "maps", "north.map"}, false},
    TGoodName{"Backslashes", "data\\maps\\north.map", {"data", "maps", "north.map"}, false},
    TGoodName{"DotAndEmptyParts", "./data//north.map", {"data", "north.map"}, false},
    TGoodName{"Folder", "data/./maps/", {"data", "maps"}, true},
    TGoodName{"FolderWithBackslash", "tools\\", {"tools"}, true},
    TGoodName{"FolderOfTheBase", "./", {}, true},
    TGoodName{"DotsInsideNames", "..a/b..", {"..a", "b.."}, false},
    TGoodName{"ColonAfterTwoLetters", "ab:c", {"ab:c"}, false}),
    [](const auto& info) { return info.param.Name; });

struct TBadName {
    std::string Name;
    std::string Entry;
    std::string Message;
};

void PrintTo(const TBadName& row, std::ostream* out) { *out << row.Name; }

class BadEntryName : public ::testing::TestWithParam<TBadName> {};

TEST_P(BadEntryName, IsRefusedWithItsName)
{
    EXPECT_THAT([] { ParseEntryName(GetParam().Entry); },
                ::testing::ThrowsMessage<EZipError>(::testing::StrEq(GetParam().Message)));
}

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

} // namespace
