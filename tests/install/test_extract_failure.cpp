/*
 * Feeds broken, hostile and uninstallable archives to the extractor and checks that each is
 * refused with the right exception and message, with the game folder left as it was. A row's
 * Arrange function writes the archive and, where needed, prepares the folder; the test then takes
 * a snapshot, applies the row's limits, extracts and compares. Arranging has to come before the
 * snapshot, because some rows change the game folder themselves, and before the limits, which
 * would otherwise hold for writing the archive too.
 */
#include "platform/install/InstallError.h"
#include "platform/zip/ZipError.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/SystemSeparators.h"
#include "tests/install/GameFolder.h"
#ifndef _WIN32
#include "tests/install/FileSizeLimit.h"
#include "tests/install/WithoutRootOverride.h"
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace {

using ::testing::HasSubstr;

// Every hostile archive starts with good entries, so a careless extractor
// would already have changed the game folder when it meets the bad one.
class GoodStart : public TArchiveBuilder {
public:
    // Queues the good entries ahead of the caller's own, which are chained on before Write. The
    // last one needs two new folders, so folders left behind would show in the snapshot as well.
    explicit GoodStart(const TGameFolder& game) : TArchiveBuilder(game.Archive())
    {
        File("kalmoor", "#!/bin/sh\necho new game\n");
        File("readme.txt", "new readme\n", 0644);
        File("fresh/sub/new.dat", "new data", 0644);
    }
};

// Writes no archive, so opening it is what fails.
void Missing(const TGameFolder&) {}

void NotAZip(const TGameFolder& game)
{
    WriteFile(game.Archive(), "<html>404 Not Found</html>\n");
}

// A zip archive keeps its directory and end record at the end, so half a file has neither and gets
// the same message as one that is no archive.
void Truncated(const TGameFolder& game)
{
    GoodStart(game).File("data/levels.dat", Pattern(200000), 0644).Write();
    std::filesystem::resize_file(game.Archive(), std::filesystem::file_size(game.Archive()) / 2);
}

void CrcError(const TGameFolder& game)
{
    // Stored, not compressed, so that the same bytes can be found in the archive file.
    const std::string data = "stored level data " + Pattern(100000);
    GoodStart(game).StoredFile("data/levels.dat", data).Write();
    std::string bytes = ReadFile(game.Archive());
    const size_t at = bytes.find(data);
    // A failed ASSERT returns from this function alone: the test goes on with the undamaged
    // archive, but is already marked as failed.
    ASSERT_NE(at, std::string::npos);
    // Flips one bit in the middle of the data. All sizes and offsets stay right, so the checksum
    // alone can tell.
    bytes[at + data.size() / 2] ^= 0x01;
    WriteFile(game.Archive(), bytes);
}

void DotDot(const TGameFolder& game) { GoodStart(game).File("../escaped.txt", "x").Write(); }
void Absolute(const TGameFolder& game) { GoodStart(game).File("/kalmoor-escaped.txt", "x").Write(); }
void DriveLetter(const TGameFolder& game) { GoodStart(game).File("C:escaped.txt", "x").Write(); }
// One folder down and two up ends one level above the game folder, though the path does not start
// with "..".
void BackslashDotDot(const TGameFolder& game) { GoodStart(game).File("a\\..\\..\\escaped.txt", "x").Write(); }
void SymbolicLink(const TGameFolder& game) { GoodStart(game).Symlink("data/link", "/etc").Write(); }

// 3 MiB, against the limit of 1 MiB in its row: writing fails partway through the entry.
void LargeEntry(const TGameFolder& game)
{
    GoodStart(game).File("data/levels.dat", Pattern(3 << 20), 0644).Write();
}

void FolderWhereFileGoes(const TGameFolder& game)
{
    // Puts a folder with a file in it where the archive has a plain file.
    game.WriteFile("blocked/keep.txt", "keep");
    GoodStart(game).File("blocked", "a file").Write();
}

void FileWhereFolderGoes(const TGameFolder& game)
{
    // Needs saves/slot1.sav to be a folder, while the game folder already has a file of that name.
    GoodStart(game).Folder("more/").File("saves/slot1.sav/inner.txt", "x").Write();
}

// Its header declares 1,000 bytes; the CRC is that of all 1,020,000.
void InflatesPastItsSize(const TGameFolder& game)
{
    GoodStart(game).File("data/levels.dat", Pattern(1020000), 0644).Write();
    DeclareSize(game.Archive(), "data/levels.dat", 1000);
}

void NameTwice(const TGameFolder& game)
{
    // Added under two different names, then renamed in the finished archive. Both names have 15
    // characters, so no offset moves.
    GoodStart(game).File("data/levels.dat", "one").File("data/levels.daX", "two").Write();
    ReplaceName(game.Archive(), "data/levels.daX", "data/levels.dat");
}

void NameTwiceWithBackslashes(const TGameFolder& game)
{
    // The two names differ as bytes and become the same path once backslashes are read as slashes.
    GoodStart(game).File("data/levels.dat", "one").File("data\\levels.dat", "two").Write();
}

void NamesDifferInCase(const TGameFolder& game)
{
    GoodStart(game).File("data/Levels.dat", "one").File("data/levels.dat", "two").Write();
}

void FileAndFolderInArchive(const TGameFolder& game)
{
    // The folder comes just from the path of inner.txt and differs from the file in case, so both
    // implied folders and case have to be taken into account.
    GoodStart(game).File("extra", "a file").File("Extra/inner.txt", "x").Write();
}

// The message shows the line break as "?", so the name cannot split the text over two lines.
void ControlCharacter(const TGameFolder& game) { GoodStart(game).File("data/level\n1.dat", "x").Write(); }

// Marked as UTF-8, which its bytes are not.
void InvalidUtf8(const TGameFolder& game)
{
    GoodStart(game).File("data/caf\u00E9.txt", "menu").Write();
    // In UTF-8 the accented letter takes two bytes, C3 A9. E9 and X take their place, which keeps
    // the length; E9 would need continuation bytes after it, and X is not one.
    ReplaceName(game.Archive(), "data/caf\u00E9.txt", "data/caf\xE9X.txt");
}

// 304 characters in the last part of the path, more than the 255 bytes common file systems allow.
// The message shows just the end of the name.
void LongName(const TGameFolder& game) { GoodStart(game).File("data/" + std::string(300, 'n') + ".dat", "x").Write(); }

void ReadOnlyFolder(const TGameFolder& game)
{
    GoodStart(game).File("data/levels.dat", "new levels", 0644).Write();
    // Replacing a file by moving another into its place needs write permission on the folder, not
    // on the file. Root passes over that, so the row also sets AsPlayer.
    std::filesystem::permissions(game.Path("data"), std::filesystem::perms(0555));
}

// Windows would open the device AUX instead of writing the file.
void DeviceName(const TGameFolder& game) { GoodStart(game).File("data/aux.dat", "x", 0644).Write(); }

// The system's words for a name longer than a folder allows: Windows words
// it its own way, and wine otherwise.
#ifdef _WIN32
const std::string kNameTooLong;
#else
const std::string kNameTooLong = "File name too long";
#endif

struct TFailureCase {
    std::string Name;
    void (*Arrange)(const TGameFolder& game);
    // Part of the message is enough, so a row can leave out the path of the temporary game folder.
    std::string Message;
    // In bytes; 0 sets no limit.
    uint64_t FileSizeLimit = 0;
    // Without root's override of folder modes, as a player runs the update.
    bool AsPlayer = false;
    // The message ends a path of the game folder, which shows the system's separators.
    bool PathTail = false;
    // A step of installing failed (EInstallError), not the archive (EZipError).
    bool InstallStep = false;
};

// Names the row in test names and failure reports.
void PrintTo(const TFailureCase& row, std::ostream* out) { *out << row.Name; }

class UnzipFailure : public ::testing::TestWithParam<TFailureCase> {};

TEST_P(UnzipFailure, LeavesTheGameFolderAsItWas)
{
    TGameFolder game;
    GetParam().Arrange(game);
    // Taken after Arrange, so the row's own changes to the folder count as the state to be kept.
    const TSnapshot before = game.Snapshot();

    {
#ifdef _WIN32
        if (GetParam().FileSizeLimit || GetParam().AsPlayer)
            GTEST_SKIP() << "Windows limits no file's size and keeps no folder from its owner";
#else
        // Both guards live until the end of this block, so the snapshot after it is read without
        // the limits.
        std::optional<TFileSizeLimit> limit;
        if (GetParam().FileSizeLimit)
            limit.emplace(GetParam().FileSizeLimit);
        std::optional<TWithoutRootOverride> player;
        if (GetParam().AsPlayer)
            player.emplace();
#endif
        const auto extract = [&] { ExtractInto(game); };
        const auto message =
            HasSubstr(GetParam().PathTail ? WithSystemSeparators(GetParam().Message) : GetParam().Message);
        // The exception type is a template argument and cannot be chosen at run time, hence two
        // branches. Either fails if nothing is thrown or if the exception is of another type.
        if (GetParam().InstallStep)
            EXPECT_THAT(extract, ::testing::ThrowsMessage<platform::EInstallError>(message));
        else
            EXPECT_THAT(extract, ::testing::ThrowsMessage<platform::EZipError>(message));
    }

    EXPECT_EQ(game.Snapshot(), before);
    // The snapshot covers the game folder alone and could not show a file such as "../escaped.txt"
    // written beside it.
    EXPECT_THAT(game.Outside(), ::testing::IsEmpty());
}

// The values after the message are FileSizeLimit, AsPlayer, PathTail and InstallStep, in that
// order. A row that ends with its message runs without limits and expects EZipError.
INSTANTIATE_TEST_SUITE_P(Archives, UnzipFailure, ::testing::Values(
    TFailureCase{"Missing", Missing, "No such file"},
    TFailureCase{"NotAZip", NotAZip, "Not a zip archive"},
    TFailureCase{"Truncated", Truncated, "Not a zip archive"},
    TFailureCase{"CrcError", CrcError, "entry \"data/levels.dat\": CRC error"},
    TFailureCase{"DotDot", DotDot, "entry \"../escaped.txt\" points outside the game folder"},
    TFailureCase{"Absolute", Absolute, "entry \"/kalmoor-escaped.txt\" points outside the game folder"},
    TFailureCase{"DriveLetter", DriveLetter, "entry \"C:escaped.txt\" points outside the game folder"},
    TFailureCase{"BackslashDotDot", BackslashDotDot,
                 "entry \"a\\..\\..\\escaped.txt\" points outside the game folder"},
    TFailureCase{"SymbolicLink", SymbolicLink, "entry \"data/link\" is a symbolic link"},
    TFailureCase{"WriteFails", LargeEntry, "entry \"data/levels.dat\": File too large", 1 << 20, false, false, true},
    TFailureCase{"FolderWhereFileGoes", FolderWhereFileGoes, "/blocked\": Is a directory", 0, false, true, true},
    TFailureCase{"FileWhereFolderGoes", FileWhereFolderGoes, "/saves/slot1.sav\": Not a directory", 0, false, true, true},
    TFailureCase{"InflatesPastItsSize", InflatesPastItsSize,
                 "entry \"data/levels.dat\" holds more data than the 1000 bytes it declares"},
    TFailureCase{"NameTwice", NameTwice, "the archive holds \"data/levels.dat\" twice"},
    TFailureCase{"NameTwiceWithBackslashes", NameTwiceWithBackslashes, "the archive holds \"data/levels.dat\" twice"},
    TFailureCase{"NamesDifferInCase", NamesDifferInCase,
                 "the archive holds \"data/Levels.dat\" and \"data/levels.dat\", which would be one file on Windows"},
    TFailureCase{"FileAndFolderInArchive", FileAndFolderInArchive,
                 "the archive holds \"extra\" both as a file and as a folder"},
    TFailureCase{"WindowsDeviceName", DeviceName,
                 "entry \"data/aux.dat\" uses the name \"aux.dat\", which Windows keeps for a device"},
    TFailureCase{"ControlCharacter", ControlCharacter,
                 "entry \"data/level?1.dat\" has a control character in its name"},
    TFailureCase{"InvalidUtf8", InvalidUtf8, "Zip archive inconsistent"},
    TFailureCase{"LongName", LongName, "..." + std::string(25, 'n') + ".dat\": " + kNameTooLong, 0, false, false, true},
    TFailureCase{"ReadOnlyFolder", ReadOnlyFolder, "/data/levels.dat\": Permission denied", 0, true, true, true}),
    [](const auto& info) { return info.param.Name; });

} // namespace
