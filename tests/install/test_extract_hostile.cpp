#include "platform/framework/ShownPath.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/SystemSeparators.h"
#include "tests/install/GameFolder.h"

#include <gtest/gtest.h>

namespace {

TEST(UnzipHostile, TwentyThousandEntriesAllArrive)
{
    TGameFolder game;
    TArchiveBuilder archive(game.Archive());
    TSnapshot expected = game.Snapshot();
    for (int folder = 0; folder < 200; ++folder) {
        const std::string name = "maps/m" + std::to_string(folder);
        expected[name] = {'d', "", 0755};
        for (int file = 0; file < 100; ++file) {
            // Differs for each file, as in "tile 307" for file 7 of folder 3, so swapped contents
            // are noticed.
            const std::string data = "tile " + std::to_string(folder * 100 + file);
            // Stored: 20,000 compressors would make the archive slower to write than to install.
            archive.StoredFile(name + "/t" + std::to_string(file), data);
            // libzip gives entries it is told nothing about the Unix mode 0666.
            expected[name + "/t" + std::to_string(file)] = {'f', data, 0666};
        }
    }
    expected["maps"] = {'d', "", 0755};
    archive.Write();
    // Fixes the umask so that new folders get 0755 whoever runs the test. The files must still
    // arrive as 0666, not 0644: the archive's mode is not cut by the umask.
    const mode_t mask = umask(022);

    ExtractInto(game);

    umask(mask);
    EXPECT_EQ(game.Snapshot(), expected);
}

// Names not marked as UTF-8 are read as code page 437, as on Windows.
TEST(UnzipHostile, NameInAnotherEncodingIsReadAsCodePage437)
{
    TGameFolder game;
    TArchiveBuilder(game.Archive()).File("data/cafX.txt", "menu", 0644).Write();
    // Byte E9 is a capital theta, U+0398, in code page 437, though Latin-1 would make it an
    // accented e.
    ReplaceName(game.Archive(), "data/cafX.txt", "data/caf\xE9.txt");

    ExtractInto(game);

    EXPECT_EQ(ReadFile(game.Path("data/caf\u0398.txt")), "menu");
}

struct TShownCase {
    std::string Name;
    std::string Path;
    std::string Shown;
};

void PrintTo(const TShownCase& row, std::ostream* out) { *out << row.Name; }

class ShownPathCase : public ::testing::TestWithParam<TShownCase> {};

// The rows are written with "/": a message shows the system's own separator.
TEST_P(ShownPathCase, KeepsStartAndEnd)
{
    EXPECT_EQ(platform::ShownPath(GetParam().Path, 20), WithSystemSeparators(GetParam().Shown));
}

// Every message naming a path quotes it as ShownPath shows it.
TEST(PathMessage, QuotesThePathAsShownAndGivesTheReason)
{
    EXPECT_EQ(platform::PathMessage("Cannot read", "game/data\nlevels.dat", "gone"),
              "Cannot read \"" + WithSystemSeparators("game/data?levels.dat") + "\": gone");
}

// A name from an archive is spelled as the archive spells it, on every system.
TEST(ShownName, KeepsTheArchivesSlashes)
{
    EXPECT_EQ(platform::ShownName("data/maps/north.map"), "data/maps/north.map");
    EXPECT_EQ(platform::ShownName("data\\maps/north.map"), "data\\maps/north.map");
}

// The limit counts characters, not bytes: "/games/k", three dots and "theme.ogg" make 8 + 3 + 9 =
// 20, and so does the row with two-byte letters.
INSTANTIATE_TEST_SUITE_P(Messages, ShownPathCase, ::testing::Values(
    TShownCase{"ShortStaysWhole", "/games/kalmoor/x", "/games/kalmoor/x"},
    TShownCase{"TwentyStaysWhole", "/games/kalmoor/12345", "/games/kalmoor/12345"},
    TShownCase{"LongLosesItsMiddle", "/games/kalmoor/data/music/theme.ogg", "/games/k...theme.ogg"},
    TShownCase{"ControlCharacters", "a\nb\tc\x7F", "a?b?c?"},
    TShownCase{"CharactersStayWhole", "/spiele/\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC",
               "/spiele/...\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC"}),
    [](const auto& info) { return info.param.Name; });

} // namespace
