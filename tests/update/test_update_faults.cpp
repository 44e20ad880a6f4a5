#include "tests/support/ArchiveBuilder.h"
#include "tests/update/FaultTable.h"

#include <QPushButton>

#include <filesystem>

using namespace testsupport;

namespace {

const std::string kDownloadFailed = "Download failed\n";

Answer Whole(const std::string& bytes) { return Ok(bytes); }

Answer NotFound(const std::string&) { return Status(404, "Not Found"); }

// Either copy ends up asking for the first one, for ever.
Answer RedirectLoop(const std::string&) { return Redirect(302, "/kalmoor/Kalmoor-Update.zip"); }

Answer CutInHalf(const std::string& bytes)
{
    Answer cut = Ok(bytes);
    cut.sendBodyBytes = bytes.size() / 2;
    return cut;
}

Answer Stalled(const std::string& bytes)
{
    Answer stalled = Ok(bytes);
    stalled.stallAfterHead = true;
    stalled.stallBodyBytes = 100;
    return stalled;
}

// One byte every 10 s never lets the 15 s read time-out pass.
Answer Trickle(const std::string& bytes)
{
    Answer trickle = Ok(bytes);
    trickle.pieceSize = 1;
    trickle.pauseMs = 10000;
    return trickle;
}

// The second half of the archive, as if asked for, to a request that asked for all of it.
Answer SecondHalf(const std::string& bytes)
{
    Answer partial = Ok(bytes.substr(bytes.size() / 2));
    partial.head = "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(partial.body.size()) +
                   "\r\nContent-Range: bytes " + std::to_string(bytes.size() / 2) + "-" +
                   std::to_string(bytes.size() - 1) + "/" + std::to_string(bytes.size()) +
                   "\r\nConnection: close\r\n\r\n";
    return partial;
}

// Twice the small disk, with no length declared: the disk runs full part way.
Answer Overflowing(const std::string&) { return NoLength(std::string(2 * kDiskBytes, 'z')); }

// A length no disk here holds; 1 MiB of it is sent.
Answer Huge(const std::string&)
{
    Answer huge = Ok(std::string(1 << 20, 'z'));
    huge.head = "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\nConnection: close\r\n\r\n";
    return huge;
}

const Answer kScriptAnswer = Ok("<html>thanks</html>");

// A script answer of 2 GiB, in pieces of 1 MiB, declared or ended by closing.
Answer LongScriptAnswer(bool declared)
{
    Answer answer = declared ? Ok(std::string(1 << 20, 's')) : NoLength(std::string(1 << 20, 's'));
    answer.repeat = 2048;
    if (declared)
        answer.head = "HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\nConnection: close\r\n\r\n";
    return answer;
}

// Runs that end before anything is installed: each says why in words a player
// can act on, makes only the requests it needs, and leaves the folder as it was.
TEST_P(FaultTable, EndsEarlyWithItsReason) { Run(); }

INSTANTIATE_TEST_SUITE_P(RunsThatEndEarly, FaultTable, ::testing::Values(
    FaultCase{.name = "NoGame", .script = kScriptAnswer, .archive = Whole,
              .message = "Can not find Kalmoor! Please run the Update.exe in the Kalmoor Directory!",
              .scriptRequests = 0, .archiveRequests = 0, .noGame = true},
    FaultCase{.name = "GameRunning", .script = kScriptAnswer, .archive = Whole,
              .message = "Kalmoor is running! Please quit Kalmoor first!", .scriptRequests = 0,
              .archiveRequests = 0, .gameRunning = true},
    FaultCase{.name = "ArchiveFileHeldByAnotherProgram", .script = kScriptAnswer, .archive = Whole,
              .message = "Cannot create file \"{game}/Kalmoor-Update.zip\". The process cannot access the file "
                         "because it is being used by another process.",
              .icon = QMessageBox::Critical, .scriptRequests = 0, .archiveRequests = 0, .archiveHeld = true},
    FaultCase{.name = "SiteDown", .script = kScriptAnswer, .archive = Whole,
              .message = kDownloadFailed + "The site could not be reached.", .scriptRequests = 0,
              .archiveRequests = 0, .siteDown = true},
    FaultCase{.name = "ScriptNotFound", .script = Status(404, "Not Found"), .archive = Whole,
              .message = kDownloadFailed + "The site answered 404.", .archiveRequests = 0},
    // The script's answer is a page at most: a longer one ends the run, declared or not.
    FaultCase{.name = "ScriptAnswerDeclaredTooLong", .script = LongScriptAnswer(true), .archive = Whole,
              .message = kDownloadFailed + "The site's answer was too long.", .archiveRequests = 0},
    FaultCase{.name = "ScriptAnswerEndless", .script = LongScriptAnswer(false), .archive = Whole,
              .message = kDownloadFailed + "The site's answer was too long.", .archiveRequests = 0},
    FaultCase{.name = "ArchiveNotFound", .script = kScriptAnswer, .archive = NotFound,
              .message = kDownloadFailed + "The site answered 404."},
    FaultCase{.name = "RedirectLoop", .script = kScriptAnswer, .archive = RedirectLoop,
              .message = kDownloadFailed + "The site redirected too many times.", .archiveRequests = 16},
    FaultCase{.name = "ArchiveCutShort", .script = kScriptAnswer, .archive = CutInHalf,
              .message = kDownloadFailed + "The answer was cut short."},
    FaultCase{.name = "ArchiveStalls", .script = kScriptAnswer, .archive = Stalled,
              .message = kDownloadFailed + "The site stopped sending."},
    // The low-speed window, shortened from a minute for the test, ends it.
    FaultCase{.name = "ArchiveTrickles", .script = kScriptAnswer, .archive = Trickle,
              .message = kDownloadFailed + "The site stopped sending.", .lowSpeedTime = 12000},
    FaultCase{.name = "PartOfTheArchive", .script = kScriptAnswer, .archive = SecondHalf,
              .message = kDownloadFailed + "The site answered 206."},
    // Stopped while the last mebibyte is still free.
    FaultCase{.name = "DiskRunsFull", .script = kScriptAnswer, .archive = Overflowing,
              .message = kDownloadFailed + "Not enough disk space.", .diskFull = true},
    // Refused before a byte is written; the game files take four pages of
    // the 4 MiB, so 3 whole MB are free.
    FaultCase{.name = "DeclaredLengthLargerThanTheDisk", .script = kScriptAnswer, .archive = Huge,
              .message = kDownloadFailed + "Not enough disk space (needs 1048577 MB, 3 MB free).",
              .diskFull = true}),
    [](const auto& info) { return info.param.name; });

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
