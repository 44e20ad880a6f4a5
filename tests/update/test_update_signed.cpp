/*
 * Runs the update window with a publisher key set and checks which archives it installs and which
 * it refuses. A test prepares the archive in archiveBytes, signs it, serves archive and signature
 * from the local site, runs one update, then compares the message boxes, the game folder and the
 * requests. PublisherKey is shared by the whole program, so it is set before a window starts and
 * cleared after the test. The archive must have its final bytes before it is signed, because the
 * signature covers archiveBytes as they are at that moment. One test repeats the exchange over
 * HTTPS against nginx, and the last runs without a key.
 */
#include "app/window/PublisherKey.h"
#include "tests/signature/Minisign.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/NginxSite.h"
#include "tests/support/TestAuthority.h"
#include "tests/update/UpdateFixture.h"
#include "tests/support/Files.h"
#include "tests/support/Environment.h"

#include <QProgressBar>
#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <optional>

using namespace testsupport;

namespace {

// Which of the two a run picks is not fixed, so the tests accept either and serve their answers at
// both.
const std::vector<std::string> kCopies = {"/kalmoor/Kalmoor-Update.zip", "/download/Kalmoor-Update.zip"};

// The update window built with a publisher key, against a site that serves
// each archive copy with its signature next to it.
class SignedUpdateTest : public UpdateFixture {
protected:
    void SetUp() override
    {
        // The base comes first; the key only has to be in place before the test body starts a
        // window.
        UpdateFixture::SetUp();
        PublisherKey = key.PublicKey();
    }

    void TearDown() override
    {
        // Clearing the key keeps it out of later tests in the same process;
        // ABuildWithoutAKeyAsksForNoSignature asserts that it is empty.
        UpdateFixture::TearDown();
        PublisherKey.clear();
    }

    // Signs the site's archive bytes as the publisher would.
    std::string Sign(const std::string& trustedComment, bool legacy = false, const TMinisignKey* with = nullptr)
    {
        const std::string file = scratch.Path() + "/signed.zip";
        // The stream is a temporary, so it is closed and its bytes are on file by the end of this
        // statement, before Sign reads them.
        std::ofstream(file, std::ios::binary) << archiveBytes;
        // A null key means the publisher's own, the one the window checks against; passing another
        // gives a well-formed signature by the wrong signer.
        return (with ? *with : key).Sign(file, trustedComment, legacy);
    }

    void ServeSignature(const Answer& answer)
    {
        for (const std::string& copy : kCopies)
            site.Serve(copy + ".minisig", answer);
    }

    // Runs the update once in a fresh window, as "-update" does whatever the
    // versions, and returns the boxes it showed.
    std::vector<std::string> Run(const std::string& answer = "No")
    {
        // Starting comes before the count, so boxes shown while the window opens are left out of
        // the result. The answer must be queued before the update runs, since the run shows its
        // box before PushButtonTimer returns.
        Start();
        const size_t seen = boxes.Boxes().size();
        boxes.Answer(answer);
        // Called directly instead of clicking B_Update, which is disabled when the site has no
        // newer version, as in the rows that start from 1031.
        form->PushButtonTimer();
        return BoxTexts(seen);
    }

    std::string MakeFolder(const std::string& name)
    {
        const std::string folder = scratch.Path() + "/" + name;
        std::filesystem::create_directories(folder);
        return folder;
    }

    // Built by a member initializer that already calls MakeFolder. This works because MakeFolder
    // uses only scratch, which belongs to the base and is constructed earlier.
    TMinisignKey key{MakeFolder("publisher")};
};

TEST_F(SignedUpdateTest, TheSignatureIsFetchedFromTheChosenCopyAfterTheArchive)
{
    ServeSignature(Ok(Sign("version=1031 file:Kalmoor-Update.zip")));
    ASSERT_EQ(Run(), std::vector<std::string>{"Update finished! Run Kalmoor Now ?"});

    // The manifest beside the chosen copy is asked for first; without one the archive comes whole from that copy.
    const auto requests = site.Requests();
    // Stops the test here on a wrong count, because the lines below index up to requests[4].
    ASSERT_EQ(requests.size(), 5u);
    const std::string headers = " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(site.Port()) +
                                "\r\nAccept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n";
    EXPECT_EQ(requests[0], "GET /KalmoorVersion.txt" + headers);
    EXPECT_EQ(requests[1], "GET /Content/download.php?id=10" + headers);
    const std::string copy = site.Targets()[3];
    EXPECT_TRUE(copy == kCopies[0] || copy == kCopies[1]) << copy;
    // Keeps everything up to and including the last slash: in "/download/Kalmoor-Update.zip" that
    // slash is at index 9, so the folder is "/download/".
    const std::string folder = copy.substr(0, copy.rfind('/') + 1);
    EXPECT_EQ(requests[2], "GET " + folder + "Kalmoor-Update.manifest" + headers);
    EXPECT_EQ(requests[3], "GET " + copy + headers);
    EXPECT_EQ(requests[4], "GET " + copy + ".minisig" + headers);
}

// Each row is a signature the publisher made; all of them may be installed.
struct Accepted {
    std::string name;
    std::string trustedComment;
    bool legacy;
    // Written to Version.txt before the run, as the version the signed one is compared with.
    std::string installedVersion;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures instead
// of its raw bytes. It has to stay in the namespace of the type.
void PrintTo(const Accepted& row, std::ostream* out) { *out << row.name; }

class GenuineUpdate : public SignedUpdateTest, public ::testing::WithParamInterface<Accepted> {};

TEST_P(GenuineUpdate, IsInstalled)
{
    const Accepted& row = GetParam();
    WriteGameFile("Version.txt", row.installedVersion);
    ServeSignature(Ok(Sign(row.trustedComment, row.legacy)));
    EXPECT_EQ(Run(), std::vector<std::string>{"Update finished! Run Kalmoor Now ?"});
    EXPECT_EQ(ReadGameFile("Version.txt"), "1031");
    EXPECT_EQ(ReadGameFile("data/maps/north.map"), "new north");
    EXPECT_TRUE(application->Terminated());
    // The download is removed while the question shows; the window's end waits for that.
    StopWindow();
    EXPECT_FALSE(std::filesystem::exists(GamePath("Kalmoor-Update.zip")));
}

// The signed version may equal the installed one, but not be older. "$407" is read as hexadecimal,
// 4 * 256 + 7 = 1031, and so equals the installed 1031. With "unknown" there is no number to
// compare, and the update goes in. The row names become test names, so they must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Signatures, GenuineUpdate, ::testing::Values(
    Accepted{"Prehashed", "version=1031", false, "1030"},
    Accepted{"LegacyForm", "version=1031", true, "1030"},
    Accepted{"AmongOtherWords", "timestamp:1765800000 version=1031 file:Kalmoor-Update.zip", false, "1030"},
    Accepted{"SameVersionAgain", "version=1031", false, "1031"},
    Accepted{"HexadecimalLikeAVersionText", "version=$407", false, "1031"},
    Accepted{"NoInstalledVersionToCompare", "version=1031", false, "unknown"}),
    [](const auto& info) { return info.param.name; });

struct TTwinCase {
    std::string name;
    bool signedBuild;
};

void PrintTo(const TTwinCase& row, std::ostream* out) { *out << row.name; }

class CrcTwin : public SignedUpdateTest, public ::testing::WithParamInterface<TTwinCase> {};

// The installed game altered to a CRC-32 twin of the update's (the same size
// and CRC, four bytes solved), in an archive whose entries are followed by
// data descriptors, as Info-ZIP's zip -fd writes them: such entries are
// installed after the download, not as they arrive. The twin is replaced, in
// a build that checks the publisher's signature and in one that does not.
TEST_P(CrcTwin, OfTheGameIsReplaced)
{
    // SetUp has already set the key, so the unsigned build has to drop it here, before Run opens
    // the window.
    if (!GetParam().signedBuild)
        PublisherKey.clear();
    const std::string game = "#!/bin/sh\necho Kalmoor 1.0.3.1\n";
    const std::string archive = scratch.Path("described.zip");
    TArchiveBuilder(archive).File("Kalmoor.exe", game).File("Version.txt", "1031").Write();
    for (const std::string entry : {"Kalmoor.exe", "Version.txt"}) {
        // Offset 6 of a local header holds the flags, low byte first; 8 sets bit 3, which says
        // that the CRC and sizes follow the data. The length 2 is given because the string would
        // otherwise end at its zero byte.
        PatchLocalHeader(archive, entry, 6, std::string("\x08\0", 2));
        // Eight zero bytes from offset 14 blank the CRC-32 and the compressed size, four bytes
        // each, so the local header no longer tells them in advance.
        PatchLocalHeader(archive, entry, 14, std::string(8, '\0'));
    }
    // Replaces the fixture's archive before it is served and signed; Sign works on archiveBytes,
    // so signing earlier would cover the wrong archive.
    archiveBytes = ReadFile(archive);
    ServeArchive(Ok(archiveBytes));
    if (GetParam().signedBuild)
        ServeSignature(Ok(Sign("version=1031")));
    // "Trojan" has one letter less than "Kalmoor", and the second space makes up for it. With size
    // and CRC alike, a comparison of those two alone would take the altered game for the new one
    // and leave it in place.
    const std::string twin = SameCrc("#!/bin/sh\necho Trojan  1.0.3.1\n", game);
    ASSERT_EQ(twin.size(), game.size());
    WriteGameFile("Kalmoor.exe", twin);

    EXPECT_EQ(Run(), std::vector<std::string>{"Update finished! Run Kalmoor Now ?"});
    EXPECT_EQ(ReadGameFile("Version.txt"), "1031");
    EXPECT_EQ(ReadGameFile("Kalmoor.exe"), game);
}

INSTANTIATE_TEST_SUITE_P(Builds, CrcTwin, ::testing::Values(TTwinCase{"Unsigned", false}, TTwinCase{"Signed", true}),
                         [](const auto& info) { return info.param.name; });

// A whole archive kept by a run a held file stopped is checked against the
// signature again before the next run installs it.
struct TKeptCase {
    std::string name;
    // Signs with a second key, so that the signature is well formed but not the publisher's.
    bool otherKey;
    std::vector<std::string> boxes;
    bool installed;
};

void PrintTo(const TKeptCase& row, std::ostream* out) { *out << row.name; }

class KeptArchive : public SignedUpdateTest, public ::testing::WithParamInterface<TKeptCase> {};

TEST_P(KeptArchive, IsCheckedAgainstTheSignatureBeforeItIsInstalled)
{
    const TKeptCase& row = GetParam();
    Answer cut = Resumable(archiveBytes, "\"5f3a-1\"");
    // Half the body ends the first run with a failure, before any signature is served.
    cut.sendBodyBytes = archiveBytes.size() / 2;
    ServeArchive(cut);
    ASSERT_EQ(Run("OK"), std::vector<std::string>{"Download failed\nThe answer was cut short."});
    // The first window is gone before the whole archive is put in place, and Run then opens a
    // second one on it.
    StopWindow();
    KeepWholeArchive(archiveBytes);
    // The same entity tag as in the first run, so the site still offers the same archive.
    ServeArchive(Resumable(archiveBytes, "\"5f3a-1\""));
    TMinisignKey other{MakeFolder("other")};
    ServeSignature(Ok(Sign("version=1031", false, row.otherKey ? &other : nullptr)));
    // Counted after the first run, so that the loop below sees just the second run's requests.
    const size_t requestsBefore = site.Requests().size();

    // An installed update asks a Yes/No question, and "No" ends without starting the game; a
    // failure is a plain message closed with "OK".
    EXPECT_EQ(Run(row.installed ? "No" : "OK"), row.boxes);

    EXPECT_EQ(ReadGameFile("Version.txt"), row.installed ? "1031" : "1030");
    // Holds for both rows: a kept archive that fails the check is removed as well, not left for
    // another run.
    EXPECT_FALSE(std::filesystem::exists(GamePath(".kalmoor-download")));
    const std::vector<std::string> requests = site.Requests();
    std::vector<std::string> targets;
    // Cuts each request before its version and headers, leaving for example "GET
    // /KalmoorVersion.txt".
    for (size_t i = requestsBefore; i < requests.size(); ++i)
        targets.push_back(requests[i].substr(0, requests[i].find(" HTTP/1.1")));
    // The version, the script, and the signature: not the archive.
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[0], "GET /KalmoorVersion.txt");
    EXPECT_EQ(targets[1], "GET /Content/download.php?id=10");
    EXPECT_TRUE(targets[2].ends_with("Kalmoor-Update.zip.minisig")) << targets[2];
}

INSTANTIATE_TEST_SUITE_P(Signatures, KeptArchive, ::testing::Values(
    TKeptCase{"Genuine", false, {"Update finished! Run Kalmoor Now ?"}, true},
    TKeptCase{"SignedByAnother", true, {"Update failed: the update is not signed by the publisher"}, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(SignedUpdateTest, ACopyThatRedirectsIsHashedFromTheFinalAnswer)
{
    // Both copies lead to one file, so the result does not depend on the copy chosen. The
    // signatures are served beside the copies and not beside the final file.
    site.Serve("/download/Kalmoor-Update.zip", Redirect(302, "/files/Kalmoor-Update.zip"));
    site.Serve("/kalmoor/Kalmoor-Update.zip", Redirect(302, "/files/Kalmoor-Update.zip"));
    site.Serve("/files/Kalmoor-Update.zip", Ok(archiveBytes));
    ServeSignature(Ok(Sign("version=1031")));
    EXPECT_EQ(Run(), std::vector<std::string>{"Update finished! Run Kalmoor Now ?"});
    EXPECT_EQ(ReadGameFile("Version.txt"), "1031");
}

// Each row spoils one thing the check relies on. Plain data: the signature's
// comment and key, what the site serves, and the reason the player is told.
struct Refused {
    std::string name;
    std::string trustedComment;
    bool otherKey;
    std::string commentOnSite; // replaces the signed comment in the served file when not empty
    std::string servedSignature; // served instead of a signature when not empty
    int signatureStatus;         // 200 serves the signature
    bool archiveAltered;
    std::string reason;
};

void PrintTo(const Refused& row, std::ostream* out) { *out << row.name; }

class RefusedUpdate : public SignedUpdateTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(RefusedUpdate, InstallsNothingAndSaysWhy)
{
    const Refused& row = GetParam();
    // Declared before the key built in it, and therefore destroyed after it.
    TScratchFolder otherFolder;
    std::optional<TMinisignKey> otherKey;
    if (row.otherKey)
        otherKey.emplace(otherFolder.Path());
    std::string signature = Sign(row.trustedComment, false, otherKey ? &*otherKey : nullptr);
    // The signed comment must occur in the signature text; otherwise find gives npos and replace
    // throws std::out_of_range.
    if (!row.commentOnSite.empty())
        signature.replace(signature.find(row.trustedComment), row.trustedComment.size(), row.commentOnSite);
    if (!row.servedSignature.empty())
        signature = row.servedSignature;
    ServeSignature(row.signatureStatus == 200 ? Ok(signature) : Status(row.signatureStatus, "Refused"));
    // The change is made to a copy, so the signature still belongs to the untouched archiveBytes.
    // Flipping one bit of the middle byte leaves the size as it was.
    std::string served = archiveBytes;
    if (row.archiveAltered)
        served[served.size() / 2] ^= 1;
    ServeArchive(Ok(served));

    ASSERT_EQ(Run("OK"), std::vector<std::string>{"Update failed: " + row.reason});
    ExpectFailedRunLeft(before);
    EXPECT_EQ(GameStart(0), "");
}

// A 404 and a 500 give the player this same reason.
const std::string kNotFetched = "the publisher's signature of the update could not be downloaded";
// Shared by an unreadable signature, a wrong key, an altered archive and an altered trusted
// comment: the player is not told which.
const std::string kNotSigned = "the update is not signed by the publisher";
const std::string kNoVersion = "the publisher's signature does not name the update's version";

// The game folder starts at version 1030, so 1029 is older. In TrustedCommentAltered neither 1030
// nor 1031 is older, so just the signature over the comment can stop it. SignatureEmpty serves a
// newline because an empty field would select the real signature. Two versions are refused even
// though one of them is new enough.
INSTANTIATE_TEST_SUITE_P(Signatures, RefusedUpdate, ::testing::Values(
    Refused{"SignatureMissing", "version=1031", false, "", "", 404, false, kNotFetched},
    Refused{"SignatureRequestFails", "version=1031", false, "", "", 500, false, kNotFetched},
    Refused{"SignatureMalformed", "version=1031", false, "", "untrusted comment: x\nnot a signature\n", 200, false,
            kNotSigned},
    Refused{"SignatureEmpty", "version=1031", false, "", "\n", 200, false, kNotSigned},
    Refused{"AnotherKey", "version=1031", true, "", "", 200, false, kNotSigned},
    Refused{"ArchiveAltered", "version=1031", false, "", "", 200, true, kNotSigned},
    Refused{"TrustedCommentAltered", "version=1030", false, "version=1031", "", 200, false, kNotSigned},
    Refused{"OlderVersion", "version=1029", false, "", "", 200, false, "the update is older than the installed version"},
    Refused{"NoVersion", "file:Kalmoor-Update.zip", false, "", "", 200, false, kNoVersion},
    Refused{"TwoVersions", "version=1031 version=1029", false, "", "", 200, false, kNoVersion},
    Refused{"VersionNotANumber", "version=1.0.3.1", false, "", "", 200, false, kNoVersion}),
    [](const auto& info) { return info.param.name; });

TEST_F(SignedUpdateTest, ASignedUpdateOverHttpsFromStaticFiles)
{
    if (!NginxSite::Available())
        GTEST_SKIP() << "nginx is not installed";
    const std::string root = MakeFolder("site");
    const std::string signature = Sign("version=1031 file:Kalmoor-Update.zip");
    // Plain files stand in for the site. The script is a static page here, and nginx leaves the
    // "?id=10" out when it looks up the file.
    for (const auto& [path, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"/KalmoorVersion.txt", "1031"},
             {"/Content/download.php", "<html>Thank you</html>"},
             {kCopies[0], archiveBytes},
             {kCopies[1], archiveBytes},
             {kCopies[0] + ".minisig", signature},
             {kCopies[1] + ".minisig", signature}}) {
        std::filesystem::create_directories(std::filesystem::path(root + path).parent_path());
        std::ofstream(root + path, std::ios::binary) << bytes;
    }
    const TTestAuthority authority(MakeFolder("authority"));
    const NginxSite nginx(root, authority.Issue("site", HttpsHostAltName()));
    ASSERT_EQ(nginx.BaseUrl().rfind("https://", 0), 0u);
    // Both addresses point at the one nginx, so its log holds all five requests in order.
    SetVariable("KALMOOR_UPDATE_SITE", nginx.BaseUrl());
    SetVariable("KALMOOR_MIRROR_SITE", nginx.BaseUrl());

    // The site's certificate comes from the test's own authority, which no system store knows, so
    // HTTP and HTTP2 are both given it before the window makes its requests.
    Start({}, [&](TForm1& window) {
        window.HTTP.TestAuthorities = authority.Certificate();
        window.HTTP2.TestAuthorities = authority.Certificate();
    });
    boxes.Answer("No");
    ClickUpdate();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Update finished! Run Kalmoor Now ?"});
    EXPECT_EQ(ReadGameFile("Version.txt"), "1031");

    // nginx writes a log line after it has answered, so the window can be done before the last
    // line is there. Waiting for five makes log[4] valid.
    ASSERT_TRUE(nginx.WaitForRequests(5, 5000));
    const auto log = nginx.AccessLog();
    EXPECT_EQ(log[0], "GET /KalmoorVersion.txt HTTP/1.1 200");
    EXPECT_EQ(log[1], "GET /Content/download.php?id=10 HTTP/1.1 200");
    // No manifest lies beside the copy: the archive comes whole.
    const std::string copy = log[3].substr(4, log[3].find(' ', 4) - 4);
    EXPECT_TRUE(copy == kCopies[0] || copy == kCopies[1]) << log[3];
    EXPECT_EQ(log[2], "GET " + copy.substr(0, copy.rfind('/') + 1) + "Kalmoor-Update.manifest HTTP/1.1 404");
    EXPECT_EQ(log[3], "GET " + copy + " HTTP/1.1 200");
    EXPECT_EQ(log[4], "GET " + copy + ".minisig HTTP/1.1 200");
}

// Uses UpdateFixture directly, whose setup leaves the key empty.
TEST_F(UpdateFixture, ABuildWithoutAKeyAsksForNoSignature)
{
    ASSERT_TRUE(PublisherKey.empty());
    Start();
    boxes.Answer("No");
    ClickUpdate();
    EXPECT_EQ(BoxTexts().back(), "Update finished! Run Kalmoor Now ?");
    const auto targets = site.Targets();
    // Version, script and archive: without a key there is no request for a manifest either,
    // against five requests in the signed run.
    ASSERT_EQ(targets.size(), 3u);
    for (const std::string& target : targets)
        EXPECT_EQ(target.find(".minisig"), std::string::npos) << target;
}

} // namespace
