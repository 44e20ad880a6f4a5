#include "tests/support/ArchiveBuilder.h"
#include "tests/update/FaultTable.h"

#include <QPushButton>

#include <filesystem>

using namespace testsupport;

namespace {

const std::string kDownloadFailed = "Download failed\n";

// Runs that end before anything is installed: each says why in words a player
// can act on, makes only the requests it needs, and leaves the folder as it was.
TEST_F(FaultTable, RunsThatEndEarly)
{
    const Answer script = Ok("<html>thanks</html>");
    const Answer archive = Ok(archiveBytes);
    const Answer notFound = Status(404, "Not Found");
    Answer cut = archive;
    cut.sendBodyBytes = archiveBytes.size() / 2;
    Answer stalled = archive;
    stalled.stallAfterHead = true;
    stalled.stallBodyBytes = 100;
    // One byte every 10 s never lets the 15 s read time-out pass.
    Answer trickle = archive;
    trickle.pieceSize = 1;
    trickle.pauseMs = 10000;
    // Twice the disk, with no length declared: the disk runs full part way.
    const Answer overflowing = NoLength(std::string(2 * kDiskBytes, 'z'));
    // A length no disk here holds; 1 MiB of it is sent.
    Answer huge = Ok(std::string(1 << 20, 'z'));
    huge.head = "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\nConnection: close\r\n\r\n";
    const std::string held = "Cannot create file \"{game}/Kalmoor-Update.zip\". The process cannot access the file "
                             "because it is being used by another process.";

    // The second half of the archive, as if asked for, to a request that asked for all of it.
    Answer partial = Ok(archiveBytes.substr(archiveBytes.size() / 2));
    partial.head = "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(partial.body.size()) +
                   "\r\nContent-Range: bytes " + std::to_string(archiveBytes.size() / 2) + "-" +
                   std::to_string(archiveBytes.size() - 1) + "/" + std::to_string(archiveBytes.size()) +
                   "\r\nConnection: close\r\n\r\n";

    const std::vector<FaultCase> cases = {
        {.name = "no game", .script = script, .archive = archive,
         .message = "Can not find Kalmoor! Please run the Update.exe in the Kalmoor Directory!",
         .scriptRequests = 0, .archiveRequests = 0, .noGame = true},
        {.name = "game running", .script = script, .archive = archive,
         .message = "Kalmoor is running! Please quit Kalmoor first!", .scriptRequests = 0, .archiveRequests = 0,
         .gameRunning = true},
        {.name = "archive file held by another program", .script = script, .archive = archive, .message = held,
         .icon = QMessageBox::Critical, .scriptRequests = 0, .archiveRequests = 0, .archiveHeld = true},
        {.name = "site down", .script = script, .archive = archive,
         .message = kDownloadFailed + "The site could not be reached.", .scriptRequests = 0, .archiveRequests = 0,
         .siteDown = true},
        {.name = "script not found", .script = notFound, .archive = archive,
         .message = kDownloadFailed + "The site answered 404.", .archiveRequests = 0},
        {.name = "archive not found", .script = script, .archive = notFound,
         .message = kDownloadFailed + "The site answered 404."},
        // Either copy ends up asking for the first one, for ever.
        {.name = "redirect loop", .script = script, .archive = Redirect(302, "/kalmoor/Kalmoor-Update.zip"),
         .message = kDownloadFailed + "The site redirected too many times.", .archiveRequests = 16},
        {.name = "archive cut short", .script = script, .archive = cut,
         .message = kDownloadFailed + "The answer was cut short."},
        {.name = "archive stalls", .script = script, .archive = stalled,
         .message = kDownloadFailed + "The site stopped sending."},
        // The low-speed window, shortened from a minute for the test, ends it.
        {.name = "archive trickles", .script = script, .archive = trickle,
         .message = kDownloadFailed + "The site stopped sending.", .lowSpeedTime = 12000},
        {.name = "part of the archive", .script = script, .archive = partial,
         .message = kDownloadFailed + "The site answered 206."},
        // Stopped while the last mebibyte is still free.
        {.name = "disk runs full", .script = script, .archive = overflowing,
         .message = kDownloadFailed + "Not enough disk space."},
        // Refused before a byte is written; the game files take four pages of
        // the 4 MiB, so 3 whole MB are free.
        {.name = "declared length larger than the disk", .script = script, .archive = huge,
         .message = kDownloadFailed + "Not enough disk space (needs 1048577 MB, 3 MB free)."},
    };
    Run(cases);
}

// An archive that cannot be installed changes nothing, is removed, and the
// run ends without offering the game.
struct TUninstallable {
    std::string name;
    // The archive the site serves, made from the usual one in the scratch folder.
    std::string (*archive)(const std::string& usual, const TScratchFolder& scratch);
    std::string message; // empty: any reason
};

void PrintTo(const TUninstallable& row, std::ostream* out) { *out << row.name; }

class UninstallableArchive : public UpdateFixture, public ::testing::WithParamInterface<TUninstallable> {};

TEST_P(UninstallableArchive, ChangesNothingAndIsRemoved)
{
    ServeArchive(Ok(GetParam().archive(archiveBytes, scratch)));
    Start();
    ClickUpdate();

    const auto shown = BoxTexts();
    ASSERT_EQ(shown.size(), 1u);
    if (GetParam().message.empty()) {
        EXPECT_EQ(shown[0].rfind("Update failed: ", 0), 0u) << shown[0];
    } else {
        EXPECT_EQ(shown[0], GetParam().message);
    }
    ExpectFailedRunLeft(before);
    EXPECT_FALSE(std::filesystem::exists(game.Path() + "/../outside.txt"));
}

INSTANTIATE_TEST_SUITE_P(Archives, UninstallableArchive, ::testing::Values(
    TUninstallable{"NotAZip", [](const std::string&, const TScratchFolder&) { return std::string("this is not an archive"); },
                   "Update failed: Not a zip archive"},
    TUninstallable{"Truncated",
                   [](const std::string& usual, const TScratchFolder&) { return usual.substr(0, usual.size() - 30); },
                   "Update failed: Not a zip archive"},
    TUninstallable{"EscapingEntry",
                   [](const std::string&, const TScratchFolder& scratch) {
                       TArchiveBuilder(scratch.Path("escaping.zip"))
                           .File("Version.txt", "1031")
                           .File("../outside.txt", "x")
                           .Write();
                       return ReadFile(scratch.Path("escaping.zip"));
                   },
                   "Update failed: entry \"../outside.txt\" points outside the game folder"},
    TUninstallable{"SymbolicLink",
                   [](const std::string&, const TScratchFolder& scratch) {
                       TArchiveBuilder(scratch.Path("linking.zip"))
                           .File("Version.txt", "1031")
                           .Symlink("data/link", "/etc")
                           .Write();
                       return ReadFile(scratch.Path("linking.zip"));
                   },
                   ""}),
    [](const auto& info) { return info.param.name; });

} // namespace
