#include "platform/install/FileSystem.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Environment.h"
#include "tests/update/UpdateFixture.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <ctime>
#include <cstdlib>
#include <filesystem>

using namespace testsupport;

namespace {

namespace fs = std::filesystem;

const std::string kETag = "\"5f3a-1\"";
const std::string kPart = ".kalmoor-download/part";
const std::string kArchiveTarget = "Kalmoor-Update.zip HTTP/1.1";

// Downloads cut short, and the run after them.
class UpdateResume : public UpdateFixture {
protected:
    void SetUp() override
    {
        UpdateFixture::SetUp();
        // The usual update with its music stored, so that the archive is large
        // and its first half holds whole entries and part of the music.
        std::string music(3 << 20, '\0');
        for (size_t i = 0; i < music.size(); ++i)
            music[i] = static_cast<char>(i * 7919 >> 5);
        TArchiveBuilder(scratch.Path("large.zip"))
            .File("Kalmoor.exe", ReadGameFile("Kalmoor.exe") + "# 1.0.3.1\n")
            .File("Version.txt", "1031")
            .File("data\\maps\\north.map", "new north")
            .Folder("data/music/")
            .StoredFile("data/music/theme.ogg", music, 0644)
            .Write();
        archiveBytes = ReadFile(scratch.Path("large.zip"));
        after = before;
        after["Kalmoor.exe"].Bytes += "# 1.0.3.1\n";
        after["Version.txt"].Bytes = "1031";
        after["data/maps/north.map"].Bytes = "new north";
        after["data/music"] = {'d', "", 0755};
        after["data/music/theme.ogg"] = {'f', music, 0644};
    }

    // A first run whose archive is cut after `bytes`; it ends as every failed download does.
    void CutRun(size_t bytes)
    {
        Answer cut = Resumable(archiveBytes, kETag);
        cut.sendBodyBytes = bytes;
        ServeArchive(cut);
        const size_t seen = boxes.Boxes().size();
        Start();
        ClickUpdate();
        EXPECT_EQ(BoxTexts(seen), std::vector<std::string>{"Download failed\nThe answer was cut short."});
        StopWindow();
    }

    // The next run, with every box answered.
    void NextRun()
    {
        Start();
        boxes.Answer("No");
        sentBefore = site.BodyBytesSent();
        requestsBefore = site.Requests().size();
        ClickUpdate();
        progress = form->PB_Balken->value();
        // Waits for the old copies to go.
        StopWindow();
    }

    // The request heads of the archive in the last run.
    std::vector<std::string> ArchiveRequests() const
    {
        std::vector<std::string> found;
        const std::vector<std::string> all = site.Requests();
        for (size_t i = requestsBefore; i < all.size(); ++i)
            if (all[i].find(kArchiveTarget) != std::string::npos)
                found.push_back(all[i]);
        return found;
    }

    // The game folder without what a download keeps for the next run.
    TSnapshot InstalledOnly() const
    {
        TSnapshot files = Installed();
        std::erase_if(files, [](const auto& node) { return node.first.starts_with(".kalmoor-download"); });
        return files;
    }

    bool PartKept() const { return fs::exists(GamePath(".kalmoor-download")); }
    // The length the part's note gives; 0 without a note.
    size_t NotedLength() const
    {
        std::error_code missing;
        if (!fs::exists(GamePath(".kalmoor-download/note"), missing))
            return 0;
        const std::string note = ReadFile(GamePath(".kalmoor-download/note"));
        const size_t at = note.find("\nlength=");
        return at == std::string::npos ? 0 : std::stoull(note.substr(at + 8));
    }

    TSnapshot after;
    int progress = -1;
    size_t sentBefore = 0;
    size_t requestsBefore = 0;
};

// The request line and exactly the three header lines every request has carried.
void ExpectPlainRequest(const std::string& head)
{
    EXPECT_EQ(head.find("Range:"), std::string::npos) << head;
    // The request line, three header lines and the blank line that ends them.
    size_t lines = 0;
    for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2))
        ++lines;
    EXPECT_EQ(lines, 5u) << head;
}

TEST_F(UpdateResume, ACutDownloadKeepsWhatArrivedAndTheNextRunFetchesOnlyTheRest)
{
    const size_t cut = archiveBytes.size() / 2;
    CutRun(cut);

    // Kept in the hidden part folder: just the bytes that came, nothing loose in the game folder.
    EXPECT_EQ(InstalledOnly(), before);
    EXPECT_FALSE(fs::exists(GamePath("Kalmoor-Update.zip")));
    EXPECT_EQ(ReadGameFile(kPart), archiveBytes.substr(0, cut));

    ServeArchive(Resumable(archiveBytes, kETag));
    NextRun();

    EXPECT_EQ(BoxTexts(1), std::vector<std::string>{"Update finished! Run Kalmoor Now ?"});
    EXPECT_EQ(Installed(), after);
    EXPECT_FALSE(PartKept());
    const std::vector<std::string> archive = ArchiveRequests();
    ASSERT_EQ(archive.size(), 1u);
    EXPECT_NE(archive[0].find("\r\nRange: bytes=" + std::to_string(cut) + "-\r\n"), std::string::npos) << archive[0];
    EXPECT_NE(archive[0].find("\r\nIf-Range: " + kETag + "\r\n"), std::string::npos) << archive[0];
    // The script request goes first, as always, and the rest is all that travels.
    EXPECT_EQ(site.BodyBytesSent() - sentBefore, archiveBytes.size() - cut + std::string("<html>thanks</html>").size());
    ExpectPlainRequest(site.Requests()[requestsBefore]);
    EXPECT_EQ(progress, 100);
}

TEST_F(UpdateResume, TheFirstRequestOfADownloadIsUnchanged)
{
    ServeArchive(Resumable(archiveBytes, kETag));
    NextRun();
    EXPECT_EQ(Installed(), after);
    for (size_t i = requestsBefore; i < site.Requests().size(); ++i)
        if (site.Requests()[i].find(".minisig") == std::string::npos)
            ExpectPlainRequest(site.Requests()[i]);
}

TEST_F(UpdateResume, ASiteThatIgnoresTheRangeSendsItAllAgain)
{
    CutRun(archiveBytes.size() / 2);
    Answer whole = Resumable(archiveBytes, kETag);
    whole.etag.clear();
    whole.lastModified.clear();
    ServeArchive(whole);

    NextRun();

    EXPECT_EQ(Installed(), after);
    EXPECT_FALSE(PartKept());
    ASSERT_EQ(ArchiveRequests().size(), 1u);
    EXPECT_NE(ArchiveRequests()[0].find("Range: bytes="), std::string::npos);
}

TEST_F(UpdateResume, AnArchiveChangedBetweenRunsIsFetchedWhole)
{
    CutRun(archiveBytes.size() / 2);
    TArchiveBuilder(scratch.Path("changed.zip"))
        .File("Version.txt", "1031")
        .File("data/maps/south.map", "new south")
        .Write();
    const std::string changed = ReadFile(scratch.Path("changed.zip"));
    ServeArchive(Resumable(changed, "\"5f3a-2\""));

    NextRun();

    TSnapshot expected = before;
    expected["Version.txt"].Bytes = "1031";
    expected["data/maps/south.map"] = {'f', "new south", 0644};
    EXPECT_EQ(Installed(), expected);
    EXPECT_EQ(site.BodyBytesSent() - sentBefore, changed.size() + std::string("<html>thanks</html>").size());
}

TEST_F(UpdateResume, APartChangedOnDiskIsDroppedAndTheArchiveFetchedWhole)
{
    CutRun(archiveBytes.size() / 2);
    std::string part = ReadGameFile(kPart);
    part[part.size() / 3] ^= 0x55;
    WriteGameFile(kPart, part);
    ServeArchive(Resumable(archiveBytes, kETag));

    NextRun();

    EXPECT_EQ(Installed(), after);
    ASSERT_EQ(ArchiveRequests().size(), 1u);
    ExpectPlainRequest(ArchiveRequests()[0]);
}

// What a run leaves when a held file stopped the installation of a whole
// archive: the archive and its note, whose length is its total.
struct TWholeCase {
    std::string Name;
    bool Spoiled;         // a byte of the kept archive changed on disk
    size_t ArchiveGets;   // the requests for the archive the next run makes
};

void PrintTo(const TWholeCase& row, std::ostream* out) { *out << row.Name; }

class UpdateResumeWhole : public UpdateResume, public ::testing::WithParamInterface<TWholeCase> {};

TEST_P(UpdateResumeWhole, IsInstalledByTheNextRunWithoutDownloadingItUnlessSpoiled)
{
    CutRun(archiveBytes.size() / 2);
    std::string kept = archiveBytes;
    if (GetParam().Spoiled)
        kept[kept.size() / 3] ^= 0x55;
    KeepWholeArchive(kept);
    ServeArchive(Resumable(archiveBytes, kETag));

    NextRun();

    EXPECT_EQ(BoxTexts(1), std::vector<std::string>{"Update finished! Run Kalmoor Now ?"});
    EXPECT_EQ(Installed(), after);
    EXPECT_FALSE(PartKept());
    ASSERT_EQ(ArchiveRequests().size(), GetParam().ArchiveGets);
    if (GetParam().ArchiveGets)
        ExpectPlainRequest(ArchiveRequests()[0]);
}

INSTANTIATE_TEST_SUITE_P(KeptArchive, UpdateResumeWhole, ::testing::Values(
    TWholeCase{"Sound", false, 0},
    TWholeCase{"SpoiledIsFetchedAgain", true, 1}),
    [](const auto& info) { return info.param.Name; });

TEST_F(UpdateResume, APartForAVersionNoLongerOfferedIsRemovedAtStart)
{
    CutRun(archiveBytes.size() / 2);
    site.Serve("/KalmoorVersion.txt", Ok("1032"));
    Start();
    EXPECT_FALSE(PartKept());
    EXPECT_EQ(Installed(), before);
}

TEST_F(UpdateResume, APartOlderThanThreeDaysIsRemovedAtStart)
{
    CutRun(archiveBytes.size() / 2);
    std::string note = ReadGameFile(".kalmoor-download/note");
    const size_t saved = note.find("saved=");
    ASSERT_NE(saved, std::string::npos);
    note = note.substr(0, saved) + "saved=" + std::to_string(std::time(nullptr) - 4 * 24 * 3600) + "\n";
    WriteGameFile(".kalmoor-download/note", note);
    Start();
    EXPECT_FALSE(PartKept());
}

// Refused for want of room, a download keeps nothing, not even the part it started from.
TEST_F(UpdateResume, ADownloadRefusedForWantOfRoomKeepsNothing)
{
    CutRun(archiveBytes.size() / 2);
    Answer huge = Resumable(archiveBytes, "\"5f3a-2\"");
    huge.head = "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\nETag: \"5f3a-2\"\r\nConnection: close\r\n\r\n";
    huge.etag.clear();
    ServeArchive(huge);

    Start();
    ClickUpdate();

    ASSERT_EQ(BoxTexts(1).size(), 1u);
    EXPECT_TRUE(BoxTexts(1)[0].starts_with("Download failed\nNot enough disk space")) << BoxTexts(1)[0];
    EXPECT_EQ(Installed(), before);
}

// The real program, killed while it goes on from a part and at each step of
// the installation after it: the next start finds the old or the new game,
// and a part only while the archive is not complete.
struct ResumeKillCase {
    const char* stopAt; // empty: the download stalls and the test kills it
    bool updated;
    bool partKept;      // the archive was not complete: staging begins while it arrives
};

void PrintTo(const ResumeKillCase& row, std::ostream* out) { *out << (*row.stopAt ? row.stopAt : "download"); }

class UpdateResumeKill : public UpdateResume, public ::testing::WithParamInterface<ResumeKillCase> {
protected:
    void SetUp() override
    {
        UpdateResume::SetUp();
        InstallUpdater();
        after[kUpdater] = before[kUpdater];
    }
    void TearDown() override
    {
        RemoveVariable("KALMOOR_TEST_STOP_AT");
        UpdateResume::TearDown();
    }
};

TEST_P(UpdateResumeKill, TheNextStartFindsTheOldGameOrTheNewOne)
{
    const ResumeKillCase& row = GetParam();
    const size_t cut = archiveBytes.size() / 4;
    CutRun(cut);
    const bool stall = !*row.stopAt;
    Answer rest = Resumable(archiveBytes, kETag);
    if (stall) {
        rest.stallAfterHead = true;
        rest.stallBodyBytes = archiveBytes.size() / 2;
    }
    ServeArchive(rest);
    SetVariable("KALMOOR_TEST_STOP_AT", row.stopAt);
    const size_t requests = site.Requests().size();
    {
        TChildProcess update(GamePath(kUpdater), {"-update"});
        if (stall) {
            ASSERT_TRUE(site.WaitForRequests(requests + 3, 30000));
            // The rest has come as far as the stall once the part reaches it.
            ASSERT_TRUE(WaitUntil([&] { return fs::exists(GamePath("Kalmoor-Update.zip")) &&
                                               fs::file_size(GamePath("Kalmoor-Update.zip")) >=
                                                   cut + archiveBytes.size() / 2; },
                                  30000));
            // Notes are written on a thread of their own: the last one before the stall follows.
            ASSERT_TRUE(WaitUntil([&] { return NotedLength() + (64 << 10) >= cut + archiveBytes.size() / 2; }, 30000));
            update.Kill();
        }
        ASSERT_TRUE(update.WaitFor(std::chrono::seconds(90))) << "still running, in: " << update.Where();
        ASSERT_EQ(update.Wait(), TChildProcess::killedExitCode) << update.ErrorOutput();
    }
    RemoveVariable("KALMOOR_TEST_STOP_AT");

    Start();

    EXPECT_EQ(BoxTexts(1), std::vector<std::string>{});
    EXPECT_EQ(InstalledOnly(), row.updated ? after : before);
    EXPECT_FALSE(fs::exists(GamePath("Kalmoor-Update.zip")));
    // Only a download cut short leaves a part, and one the next run goes on from.
    EXPECT_EQ(PartKept(), row.partKept);
    if (!row.partKept)
        return;
    StopWindow();
    ServeArchive(Resumable(archiveBytes, kETag));
    NextRun();
    EXPECT_EQ(Installed(), after);
    const size_t script = std::string("<html>thanks</html>").size();
    EXPECT_LE(site.BodyBytesSent() - sentBefore, archiveBytes.size() - cut + script);
    // Noted as it arrives, the part loses at most the last stretch between two notes.
    if (stall) {
        EXPECT_LE(site.BodyBytesSent() - sentBefore, archiveBytes.size() / 4 + (64 << 10) + script);
    }
}

INSTANTIATE_TEST_SUITE_P(EachStep, UpdateResumeKill,
                         ::testing::Values(ResumeKillCase{"", false, true}, ResumeKillCase{"staging", false, true},
                                           ResumeKillCase{"journal", false, false},
                                           ResumeKillCase{"renames", false, false},
                                           ResumeKillCase{"renamed", false, false},
                                           ResumeKillCase{"cleanup", true, false}),
                         [](const auto& info) {
                             return std::string(*info.param.stopAt ? info.param.stopAt : "download");
                         });

// Entries whose installed file has the same size and CRC-32 are left alone:
// same inode, same times; the others are replaced.
TEST_F(UpdateFixture, IdenticalFilesAreLeftAlone)
{
    const std::string music(64 << 10, 'm');
    WriteGameFile("data/music/theme.ogg", music);
    WriteGameFile("data/maps/south.map", "old south");
    before = Installed();
    platform::TFileStamp kept, replaced;
    ASSERT_EQ(platform::StampAt(GamePath("data/music/theme.ogg"), kept), 0);
    ASSERT_EQ(platform::StampAt(GamePath("data/maps/south.map"), replaced), 0);
    // "new south" has the size of "old south": only its CRC tells them apart.
    TArchiveBuilder(scratch.Path("same.zip"))
        .File("Version.txt", "1031")
        .StoredFile("data/music/theme.ogg", music, 0644)
        .File("data/maps/south.map", "new south")
        .Write();
    archiveBytes = ReadFile(scratch.Path("same.zip"));
    ServeArchive(Ok(archiveBytes));

    Start();
    boxes.Answer("No");
    ClickUpdate();
    // The bar counts every byte of the archive, those of the files left alone too.
    EXPECT_EQ(form->PB_Balken->value(), 100);
    StopWindow();

    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Update finished! Run Kalmoor Now ?"});
    TSnapshot expected = before;
    expected["Version.txt"].Bytes = "1031";
    expected["data/maps/south.map"].Bytes = "new south";
    EXPECT_EQ(Installed(), expected);
    platform::TFileStamp now;
    ASSERT_EQ(platform::StampAt(GamePath("data/music/theme.ogg"), now), 0);
    EXPECT_EQ(now.Id, kept.Id);
    EXPECT_EQ(now.Modified, kept.Modified);
    EXPECT_EQ(now.Changed, kept.Changed);
    ASSERT_EQ(platform::StampAt(GamePath("data/maps/south.map"), now), 0);
    EXPECT_NE(now.Id, replaced.Id);
}

} // namespace

namespace {

// A note naming a site other than this run's own copies of the archive, as
// anybody who can write the game folder could leave: the part is dropped and
// the archive comes whole from the run's own copy; the other site hears nothing.
TEST_F(UpdateResume, APartNotedForAnotherSiteIsDroppedAndTheArchiveFetchedWhole)
{
    CutRun(archiveBytes.size() / 2);
    testsupport::TestServer elsewhere;
    elsewhere.Serve("/kalmoor/Kalmoor-Update.zip", Resumable(archiveBytes, kETag));
    std::string note = ReadGameFile(".kalmoor-download/note");
    ASSERT_TRUE(note.starts_with("url=")) << note;
    note = "url=" + elsewhere.BaseUrl() + "/kalmoor/Kalmoor-Update.zip" + note.substr(note.find('\n'));
    WriteGameFile(".kalmoor-download/note", note);
    ServeArchive(Resumable(archiveBytes, kETag));

    NextRun();

    EXPECT_EQ(BoxTexts(1), std::vector<std::string>{"Update finished! Run Kalmoor Now ?"});
    EXPECT_EQ(Installed(), after);
    EXPECT_FALSE(PartKept());
    EXPECT_EQ(elsewhere.Requests(), std::vector<std::string>{});
    const std::vector<std::string> archive = ArchiveRequests();
    ASSERT_EQ(archive.size(), 1u);
    ExpectPlainRequest(archive[0]);
    EXPECT_EQ(site.BodyBytesSent() - sentBefore, archiveBytes.size() + std::string("<html>thanks</html>").size());
}

} // namespace

namespace {

// A 206 that does not fit the part, or any answer to the request for the rest
// other than its 206 or a 200, ends the run and drops the part: the next run
// fetches the archive whole instead of being refused again until the part expires.
struct TRefusedRest {
    std::string name;
    Answer (*answer)(const std::string& archive, size_t cut);
    std::string message;
};

void PrintTo(const TRefusedRest& row, std::ostream* out) { *out << row.name; }

Answer Partial(const std::string& contentRange, const std::string& body)
{
    return Answer{"HTTP/1.1 206 Partial Content\r\nContent-Range: " + contentRange + "\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nETag: " + kETag + "\r\nConnection: close\r\n\r\n",
                  body};
}

class RefusedRest : public UpdateResume, public ::testing::WithParamInterface<TRefusedRest> {};

TEST_P(RefusedRest, DropsThePartAndTheNextRunFetchesTheWholeArchive)
{
    const size_t cut = archiveBytes.size() / 2;
    CutRun(cut);
    ASSERT_TRUE(PartKept());
    ServeArchive(GetParam().answer(archiveBytes, cut));

    Start();
    ClickUpdate();
    EXPECT_EQ(BoxTexts(1), std::vector<std::string>{"Download failed\n" + GetParam().message});
    StopWindow();
    EXPECT_FALSE(PartKept());
    EXPECT_EQ(Installed(), before);

    ServeArchive(Resumable(archiveBytes, kETag));
    NextRun();
    EXPECT_EQ(BoxTexts(2), std::vector<std::string>{"Update finished! Run Kalmoor Now ?"});
    EXPECT_EQ(Installed(), after);
    const std::vector<std::string> archive = ArchiveRequests();
    ASSERT_EQ(archive.size(), 1u);
    ExpectPlainRequest(archive[0]);
}

INSTANTIATE_TEST_SUITE_P(Answers, RefusedRest, ::testing::Values(
    TRefusedRest{"AnotherTotal", [](const std::string& archive, size_t cut) {
        return Partial("bytes " + std::to_string(cut) + "-" + std::to_string(archive.size()) + "/" +
                           std::to_string(archive.size() + 1), archive.substr(cut) + "x"); },
                 "The site answered 206."},
    TRefusedRest{"UnknownTotal", [](const std::string& archive, size_t cut) {
        return Partial("bytes " + std::to_string(cut) + "-" + std::to_string(archive.size() - 1) + "/*",
                       archive.substr(cut)); },
                 "The site answered 206."},
    TRefusedRest{"AnotherStart", [](const std::string& archive, size_t) {
        return Partial("bytes 0-" + std::to_string(archive.size() - 1) + "/" + std::to_string(archive.size()),
                       archive); },
                 "The site answered 206."},
    TRefusedRest{"NotSatisfiable", [](const std::string&, size_t) { return Status(416, "Range Not Satisfiable"); },
                 "The site answered 416."}),
    [](const auto& info) { return info.param.name; });

// The rest without a Content-Length, and far more bytes after it: the archive
// ends where the Content-Range says, and installs.
TEST_F(UpdateResume, TheRestEndsWhereItsContentRangeSays)
{
    const size_t cut = archiveBytes.size() / 2;
    CutRun(cut);
    Answer rest{"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(cut) + "-" +
                    std::to_string(archiveBytes.size() - 1) + "/" + std::to_string(archiveBytes.size()) +
                    "\r\nETag: " + kETag + "\r\nConnection: close\r\n\r\n",
                archiveBytes.substr(cut) + std::string(16 << 20, 'x')};
    ServeArchive(rest);

    NextRun();

    EXPECT_EQ(BoxTexts(1), std::vector<std::string>{"Update finished! Run Kalmoor Now ?"});
    EXPECT_EQ(Installed(), after);
    EXPECT_FALSE(PartKept());
}

// What anybody who can write the game folder plants in the download's places
// while the window is open, after the start's recovery: the run downloads the
// whole archive and installs it, and nothing outside the game folder changes.
struct TPlantedRun {
    const char* Name;
    bool Links;    // plants symbolic links, which only Linux makes here
    bool CutFirst; // a first run leaves a part to go on from
    void (*Plant)(const std::string& game, const std::string& outside);
};

void PrintTo(const TPlantedRun& row, std::ostream* out) { *out << row.Name; }

class UpdatePlanted : public UpdateResume, public ::testing::WithParamInterface<TPlantedRun> {};

TEST_P(UpdatePlanted, TheUpdateIsInstalledAndNothingOutsideChanges)
{
    const TPlantedRun& row = GetParam();
#ifdef _WIN32
    if (row.Links)
        GTEST_SKIP() << "wine makes no junction, and CreateSymbolicLinkW succeeds without making anything";
#endif
    if (row.CutFirst)
        CutRun(archiveBytes.size() / 2);
    ServeArchive(Resumable(archiveBytes, kETag));
    const std::string outside = scratch.Path("outside");
    WriteFile(outside + "/save.sav", "the player's own save game");
    const size_t seen = boxes.Boxes().size();
    Start();
    boxes.Answer("No");
    row.Plant(game.Path(), outside);
    const TSnapshot outsideBefore = SnapshotOf(outside);
    requestsBefore = site.Requests().size();

    ClickUpdate();
    StopWindow();

    EXPECT_EQ(BoxTexts(seen), std::vector<std::string>{"Update finished! Run Kalmoor Now ?"});
    EXPECT_EQ(Installed(), after);
    EXPECT_FALSE(fs::exists(fs::symlink_status(GamePath("Kalmoor-Update.zip"))));
    EXPECT_EQ(SnapshotOf(outside), outsideBefore);
    // The archive came whole: nothing planted was gone on from.
    const std::vector<std::string> archive = ArchiveRequests();
    ASSERT_EQ(archive.size(), 1u);
    ExpectPlainRequest(archive[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UpdatePlanted,
    ::testing::Values(
        // The download was written through the link, into the file outside.
        TPlantedRun{"ArchiveIsALink", true, false,
                    [](const std::string& game, const std::string& outside) {
                        fs::create_symlink(outside + "/save.sav", game + "/Kalmoor-Update.zip");
                    }},
        // The part outside, with its note, was cut, moved in and installed.
        TPlantedRun{"PartFolderIsALink", true, true,
                    [](const std::string& game, const std::string& outside) {
                        fs::rename(game + "/.kalmoor-download", outside + "/part-folder");
                        fs::create_directory_symlink(outside + "/part-folder", game + "/.kalmoor-download");
                    }},
        // A save game holding the part's bytes and more was cut to them and
        // got the archive's rest.
        TPlantedRun{"PartIsASecondName", false, true,
                    [](const std::string& game, const std::string& outside) {
                        WriteFile(outside + "/kept.sav", ReadFile(game + "/" + kPart) + "and the player's own bytes");
                        fs::remove(game + "/" + kPart);
                        fs::create_hard_link(outside + "/kept.sav", game + "/" + kPart);
                    }}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
