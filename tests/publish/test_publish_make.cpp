/*
 * Publishes a small game folder with the real tool and examines the site it writes. The tests
 * start from the folder SetUp makes, sign with test keys, and read the results three ways: with
 * outside programs (unzip, Python, minisign), with the platform's own manifest, zip and signature
 * code, and with plain zlib. Others spoil the folder or the arguments first and expect the exact
 * refusal with nothing written. The pak is the one file big enough to be cut into chunks, so the
 * tests of chunk lists and partial fetches lean on it.
 */
#include "platform/install/ExtractPlan.h"
#include "platform/manifest/ChunkList.h"
#include "platform/manifest/Manifest.h"
#include "platform/signature/Signature.h"
#include "platform/zip/ZipArchive.h"
#include "platform/zip/ZipError.h"
#include "tests/publish/PublishRun.h"
#include "tests/signature/Minisign.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Environment.h"
#include "tests/support/Files.h"
#include "tests/support/Snapshot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <random>

// kalmoor-publish making an update from a game folder: what it writes, that
// other tools and the updater's own code read it, and what it refuses.

using namespace platform;
using testsupport::TChildProcess;

namespace {

const std::string kMirror = "/mirror/download/";
const std::string kUpdate = "/update/kalmoor/";

// Lines of words: deflates like a game's text files, and cuts into many chunks.
std::string TextLike(size_t count, unsigned seed)
{
    static const char* words[] = {"the", "quest", "of", "Kalmoor", "north", "river", "gold", "=", "1024", "\n"};
    // The standard fixes this generator's output, so a seed gives the same text on every platform.
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < count)
        text += std::string(words[random() % std::size(words)]) + " ";
    text.resize(count);
    return text;
}

// Bytes that deflate cannot shrink. Each is the low byte of one draw, with no distribution in
// between, since the library's distributions may give other values on other platforms.
std::string RandomBytes(size_t count, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

class PublishTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteFile(game + "/Kalmoor.exe", TextLike(3000, 1));
        WriteFile(game + "/Version.txt", "1031");
        WriteFile(game + "/Data/maps/north.map", RandomBytes(200000, 2));
        // 6 MiB, above the 4 MiB from which entries are chunked: half text that shrinks, half
        // random bytes that do not.
        WriteFile(game + "/Paks/World.pak", TextLike(3 << 20, 3) + RandomBytes(3 << 20, 4));
        WriteFile(game + "/Data/empty.txt", "");
    }

    // Each folder in more becomes a --from option, an older installation whose download the report
    // then estimates; options come before the two folders.
    TPublishRun Publish(const std::string& folder, const std::string& site, std::vector<std::string> more = {})
    {
        std::vector<std::string> arguments = {"--version", "1031", "--key", keyFile};
        for (const std::string& old : more) {
            arguments.push_back("--from");
            arguments.push_back(old);
        }
        arguments.push_back(folder);
        arguments.push_back(site);
        return RunPublish(scratch, arguments);
    }

    // Members are initialised in this order: the scratch folder must exist before the paths taken
    // from it, and keyFolder before key.
    TScratchFolder scratch;
    const std::string game = scratch.Path("game");
    const std::string site = scratch.Path("site");
    const std::string keyFolder = scratch.Path("key");
    // The comma operator creates the folder first and then hands its path to the key's
    // constructor.
    const testsupport::TMinisignKey key{(std::filesystem::create_directories(keyFolder), keyFolder)};
    const std::string keyFile = keyFolder + "/test-only.key";
};

TEST_F(PublishTest, TheSameFolderGivesTheSameBytes)
{
    ASSERT_EQ(Publish(game, site).Status, 0);
    // A copy made later: other times on every file.
    const std::string copy = scratch.Path("copy");
    std::filesystem::copy(game, copy, std::filesystem::copy_options::recursive);
    // If file times reached the archive, moving them 400 days back would make the two sites
    // differ.
    for (const auto& file : std::filesystem::recursive_directory_iterator(copy))
        if (file.is_regular_file())
            std::filesystem::last_write_time(file.path(), std::filesystem::file_time_type::clock::now()
                                                              - std::chrono::hours(24 * 400));
    ASSERT_EQ(Publish(copy, scratch.Path("site2")).Status, 0);
    EXPECT_EQ(SnapshotOf(site), SnapshotOf(scratch.Path("site2")));
}

TEST_F(PublishTest, LaysOutBothSitesAndTellsTheUploadOrder)
{
    const TPublishRun run = Publish(game, site);
    ASSERT_EQ(run.Status, 0);
    const TSnapshot files = SnapshotOf(site);
    EXPECT_EQ(files.at("update/KalmoorVersion.txt").Bytes, "1031");
    EXPECT_EQ(files.count("update/Content/download.php"), 1u);
    size_t copies = 0;
    for (const auto& [path, node] : files) {
        if (node.Kind != 'f' || path.rfind("mirror/download/", 0) != 0)
            continue;
        const std::string name = path.substr(std::string("mirror/download/").size());
        // at() throws when the update site lacks the file, so a missing copy fails the test as a
        // different one does.
        EXPECT_EQ(files.at("update/kalmoor/" + name), node) << name;
        ++copies;
    }
    // The archive, its signature, the manifest, its signature, the big pak's chunk list.
    EXPECT_EQ(copies, 5u);
    ASSERT_FALSE(run.Lines.empty());
    EXPECT_THAT(run.Lines.back(), ::testing::HasSubstr("update/KalmoorVersion.txt"));
}

TEST_F(PublishTest, OtherToolsReadTheArchive)
{
    ASSERT_EQ(Publish(game, site).Status, 0);
    const std::string archive = site + kMirror + "Kalmoor-Update.zip";
    TChildProcess unzip("/usr/bin/unzip", {"-tq", archive});
    EXPECT_EQ(unzip.Wait(), 0) << unzip.ErrorOutput();
    // Python's zipfile checks every CRC and compares each entry with the folder.
    TChildProcess python("/usr/bin/python3",
                         {"-c",
                          "import sys, zipfile, os\n"
                          "z = zipfile.ZipFile(sys.argv[1])\n"
                          "assert z.testzip() is None\n"
                          "for n in z.namelist():\n"
                          "    if n != 'Version.txt':\n"
                          "        assert z.read(n) == open(os.path.join(sys.argv[2], n), 'rb').read(), n\n"
                          "assert z.read('Version.txt') == b'1031'\n"
                          "assert sorted(z.namelist()) == z.namelist()\n",
                          archive, game});
    // A failed assert in the script gives a nonzero status. Version.txt is left out of the folder
    // comparison because the tool writes it plain, whatever line end the folder's has.
    EXPECT_EQ(python.Wait(), 0) << python.ErrorOutput();
}

TEST_F(PublishTest, SignsAsMinisignDoes)
{
    ASSERT_EQ(Publish(game, site).Status, 0);
    const std::string archive = site + kMirror + "Kalmoor-Update.zip";
    const std::string made = scratch.Path("made.minisig");
    // Both comments are given because minisign's default trusted comment holds the time, and the
    // files could then not be equal.
    TChildProcess minisign("/usr/bin/minisign", {"-S", "-s", keyFile, "-m", archive, "-x", made, "-c",
                                                 "signature of Kalmoor-Update.zip", "-t",
                                                 "version=1031 file:Kalmoor-Update.zip"});
    ASSERT_EQ(minisign.Wait(), 0) << minisign.ErrorOutput();
    // Ed25519 signatures are deterministic, so the same key, data and comments must give the same
    // bytes.
    EXPECT_EQ(ReadFile(archive + ".minisig"), ReadFile(made));
    const TPublicKey publicKey = TPublicKey::Parse(key.PublicKey());
    EXPECT_EQ(VerifyFile(publicKey, TSignature::Parse(ReadFile(archive + ".minisig")), archive),
              "version=1031 file:Kalmoor-Update.zip");
    // Without -x minisign looks for the signature beside the file, under its name with .minisig
    // added.
    TChildProcess check("/usr/bin/minisign", {"-V", "-P", key.PublicKey(), "-m", site + kMirror + kManifestName});
    EXPECT_EQ(check.Wait(), 0) << check.ErrorOutput();
}

// A key made by `minisign -G` with a password, given as the publisher gives it.
TEST_F(PublishTest, APasswordProtectedKeyIsOpenedWithItsPassword)
{
#ifdef _WIN32
    GTEST_SKIP() << "the key is made with a password typed into minisign's standard input";
#else
    const std::string protectedKey = scratch.Path("protected.key");
    const std::string make = "printf 'pass word\\npass word\\n' | /usr/bin/minisign -G -p '" + scratch.Path("p.pub")
                             + "' -s '" + protectedKey + "' > /dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const std::vector<std::string> arguments = {"--version", "1031", "--key", protectedKey, game, site};
    SetVariable("KALMOOR_PUBLISH_PASSWORD", "wrong");
    const TPublishRun refused = RunPublish(scratch, arguments);
    EXPECT_NE(refused.Status, 0);
    EXPECT_EQ(refused.Lines, std::vector<std::string>{"refused: Wrong password for the secret key"});
    EXPECT_FALSE(std::filesystem::exists(site));
    SetVariable("KALMOOR_PUBLISH_PASSWORD", "pass word");
    const TPublishRun published = RunPublish(scratch, arguments);
    // Removed ahead of the ASSERT, which would otherwise leave the test with the password still
    // set for later ones.
    RemoveVariable("KALMOOR_PUBLISH_PASSWORD");
    ASSERT_EQ(published.Status, 0);
    TChildProcess check("/usr/bin/minisign",
                        {"-V", "-p", scratch.Path("p.pub"), "-m", site + kMirror + "Kalmoor-Update.zip"});
    EXPECT_EQ(check.Wait(), 0) << check.ErrorOutput();
#endif
}

TEST_F(PublishTest, TheManifestDescribesTheArchive)
{
    ASSERT_EQ(Publish(game, site).Status, 0);
    const std::string archive = site + kMirror + "Kalmoor-Update.zip";
    const TManifest manifest = ReadSignedManifest(TPublicKey::Parse(key.PublicKey()), site + kMirror + kManifestName,
                                                  site + kMirror + kManifestSignatureName);
    const std::string bytes = ReadFile(archive);
    EXPECT_EQ(manifest.Version, "1031");
    EXPECT_EQ(manifest.ArchiveLength, bytes.size());
    EXPECT_EQ(manifest.ArchiveSha256, Sha256Of(bytes.data(), bytes.size()));
    const std::vector<TZipEntry> entries = TZipArchive(archive).Entries();
    ASSERT_EQ(manifest.Entries.size(), entries.size());
    // Compared by index, so the manifest has to list entries in the archive's order too.
    for (size_t i = 0; i < entries.size(); ++i) {
        const TManifestEntry& entry = manifest.Entries[i];
        EXPECT_EQ(entry.Name, entries[i].Name);
        EXPECT_EQ(entry.Size, entries[i].Size);
        EXPECT_EQ(entry.CompressedSize, entries[i].CompressedSize);
        EXPECT_EQ(entry.Crc, entries[i].Crc);
        // The record starts with its local header, named as the entry.
        EXPECT_EQ(bytes.substr(entry.RecordOffset, 4), std::string("PK\3\4"));
        // The fixed part of a local header is 30 bytes and the name follows it.
        EXPECT_EQ(bytes.substr(entry.RecordOffset + 30, entry.Name.size()), entry.Name);
        // 4 << 20 is 4194304: the pak's 6291456 bytes are chunked, the map's 200000 are not.
        EXPECT_EQ(entry.Chunked, entry.Size >= (4u << 20)) << entry.Name;
        if (entry.Name != "Version.txt") {
            const std::string file = ReadFile(game + "/" + entry.Name);
            EXPECT_EQ(entry.Sha256, Sha256Of(file.data(), file.size())) << entry.Name;
        }
    }
}

// Raw inflate of one chunk's deflated bytes, on their own.
std::string Inflate(std::string_view deflated, size_t length)
{
    z_stream stream{};
    // Negative window bits mean raw deflate, with no zlib header or checksum, as zip entries hold
    // it.
    EXPECT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
    // One spare byte: a chunk that inflates to more than length comes back longer and fails the
    // caller's size check instead of being cut to fit.
    std::string out(length + 1, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    stream.avail_in = static_cast<uInt>(deflated.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // A chunk from the middle of the stream has no final block and ends with Z_OK; only the
    // stream's end gives Z_STREAM_END.
    const int status = inflate(&stream, Z_SYNC_FLUSH);
    EXPECT_TRUE(status == Z_OK || status == Z_STREAM_END) << status;
    EXPECT_EQ(stream.avail_in, 0u);
    out.resize(out.size() - stream.avail_out);
    inflateEnd(&stream);
    return out;
}

TEST_F(PublishTest, EachChunkInflatesOnItsOwnFromItsOffset)
{
    ASSERT_EQ(Publish(game, site).Status, 0);
    const TManifest manifest = ParseManifest(ReadFile(site + kMirror + kManifestName));
    const std::string archive = ReadFile(site + kMirror + "Kalmoor-Update.zip");
    size_t chunked = 0;
    for (const TManifestEntry& entry : manifest.Entries) {
        if (!entry.Chunked)
            continue;
        ++chunked;
        const std::string listBytes = ReadFile(site + kMirror + ChunkListFileName(entry.ChunkListSha256));
        EXPECT_EQ(Sha256Of(listBytes.data(), listBytes.size()), entry.ChunkListSha256);
        // The head has a hash of its own, so it can be checked without the rest of the list.
        EXPECT_EQ(Sha256Of(listBytes.data(), entry.ChunkListHeadLength), entry.ChunkListHeadSha256);
        const TChunkList list = ParseChunkList(listBytes);
        // More than 100 chunks in 6291456 bytes means an average below 62915 bytes.
        ASSERT_GT(list.Chunks.size(), 100u);
        uint64_t at = entry.DataOffset();
        for (const TChunk& chunk : list.Chunks) {
            // Each chunk gets a fresh inflater, so a back-reference into an earlier chunk would
            // fail here.
            const std::string data =
                Inflate(std::string_view(archive).substr(at, chunk.CompressedLength), chunk.Length);
            ASSERT_EQ(data.size(), chunk.Length);
            ASSERT_EQ(Sha256Of(data.data(), data.size()), chunk.Sha256);
            at += chunk.CompressedLength;
        }
        // The chunks lie end to end: their compressed lengths lead from the data's offset exactly
        // to the record's end.
        EXPECT_EQ(at, entry.RecordEnd());
    }
    // Keeps the loop from passing without having checked a list.
    EXPECT_EQ(chunked, 1u);
}

TEST_F(PublishTest, AVersionTextSayingOtherwiseIsRefusedBeforeWriting)
{
    WriteFile(game + "/Version.txt", "1030");
    const TPublishRun run = Publish(game, site);
    EXPECT_NE(run.Status, 0);
    EXPECT_EQ(run.Lines, std::vector<std::string>{"refused: The folder's Version.txt says 1030, not 1031"});
    EXPECT_FALSE(std::filesystem::exists(site));
}

TEST_F(PublishTest, ASiteInsideTheGameFolderIsRefused)
{
    const TSnapshot folder = SnapshotOf(game);
    // The folder itself counts as inside it, and a subfolder that does not exist yet is caught
    // too.
    for (const std::string& inside : {game, game + "/site"}) {
        const TPublishRun run = Publish(game, inside);
        EXPECT_NE(run.Status, 0);
        EXPECT_EQ(run.Lines, std::vector<std::string>{"refused: the site folder lies inside the game folder"});
        EXPECT_EQ(SnapshotOf(game), folder);
    }
}

TEST_F(PublishTest, AVersionTextWithALineEndIsTakenAndWrittenPlain)
{
    WriteFile(game + "/Version.txt", "1031\r\n");
    ASSERT_EQ(Publish(game, site).Status, 0);
    // Without the file the version comes from --version alone; equal sites show that the folder's
    // line end was not carried over.
    std::filesystem::remove(game + "/Version.txt");
    ASSERT_EQ(Publish(game, scratch.Path("site2")).Status, 0);
    EXPECT_EQ(SnapshotOf(site), SnapshotOf(scratch.Path("site2")));
}

TEST_F(PublishTest, TellsWhatPlayersOfOlderFoldersFetch)
{
    // The same folder, and one whose pak lacks 1 MiB inserted near its start.
    std::string pak = ReadFile(game + "/Paks/World.pak");
    const std::string old = scratch.Path("old");
    std::filesystem::copy(game, old, std::filesystem::copy_options::recursive);
    // Drops bytes 1048576 to 2097151, all within the text half, so the old pak is 5 MiB.
    WriteFile(old + "/Paks/World.pak", pak.substr(0, 1 << 20) + pak.substr(2 << 20));
    const TPublishRun run = Publish(game, site, {game, old});
    ASSERT_EQ(run.Status, 0);
    // An unchanged folder needs just the manifest and its signature, one request each: those are
    // the 2 requests expected below.
    const uint64_t manifestBytes = std::filesystem::file_size(site + kMirror + kManifestName)
                                   + std::filesystem::file_size(site + kMirror + kManifestSignatureName);
    EXPECT_THAT(run.Lines, ::testing::Contains("A player of " + game + " fetches " + std::to_string(manifestBytes)
                                               + " bytes (" + std::to_string(manifestBytes / 1000)
                                               + " kB) in 2 requests (2 with one range per request): manifest "
                                               + std::to_string(manifestBytes)
                                               + ", chunk lists 0, archive 0 in 0 ranges"));
    // The space after the path keeps another folder whose path merely begins the same from
    // matching.
    const auto line = std::find_if(run.Lines.begin(), run.Lines.end(),
                                   [&](const std::string& l) { return l.rfind("A player of " + old + " ", 0) == 0; });
    ASSERT_NE(line, run.Lines.end());
    // stoull reads the digits after " fetches ", nine characters, and stops at the next space.
    // Taking off the manifest and its signature leaves the chunk lists and archive ranges.
    const uint64_t fetched = std::stoull(line->substr(line->find(" fetches ") + 9)) - manifestBytes;
    // The missing MiB deflated, and no more than its neighbouring chunks and their lists besides.
    const std::string missing = pak.substr(1 << 20, 1 << 20);
    // compressBound gives room for the worst case; compress2 then overwrites ideal with the length
    // really used.
    uLongf ideal = compressBound(static_cast<uLong>(missing.size()));
    std::string deflated(ideal, '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(deflated.data()), &ideal,
                        reinterpret_cast<const Bytef*>(missing.data()), static_cast<uLong>(missing.size()), 6),
              Z_OK);
    EXPECT_GT(fetched, ideal);
    // With ideal at 400000, say, fetched must lie between 400001 and 599999.
    EXPECT_LT(fetched, ideal + ideal / 2) << *line;
    // Of the chunk list, the head and the records of the groups around the change only.
    const TManifest manifest = ParseManifest(ReadFile(site + kMirror + kManifestName));
    const auto pakEntry = std::find_if(manifest.Entries.begin(), manifest.Entries.end(),
                                       [](const TManifestEntry& e) { return e.Name == "Paks/World.pak"; });
    ASSERT_NE(pakEntry, manifest.Entries.end());
    const TManifestEntry& entry = *pakEntry;
    const uint64_t listBytes = std::stoull(line->substr(line->find("chunk lists ") + 12));
    EXPECT_GT(listBytes, entry.ChunkListHeadLength);
    // Fetching the whole list would exceed this: less than half of the bytes after the head may be
    // read.
    EXPECT_LT(listBytes, entry.ChunkListHeadLength + (entry.ChunkListLength - entry.ChunkListHeadLength) / 2) << *line;
    // The growth: the archive against one with the pak deflated as one plain stream.
    z_stream stream{};
    ASSERT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound makes the buffer large enough for a single Z_FINISH call to reach the end, as
    // the assert below requires.
    std::string plain(deflateBound(&stream, static_cast<uLong>(pak.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(pak.data());
    stream.avail_in = static_cast<uInt>(pak.size());
    stream.next_out = reinterpret_cast<Bytef*>(plain.data());
    stream.avail_out = static_cast<uInt>(plain.size());
    ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // Only the pak's data is swapped for the plain stream; every other byte of the archive counts
    // alike on both sides.
    const uint64_t plainArchive = manifest.ArchiveLength - entry.CompressedSize + stream.total_out;
    deflateEnd(&stream);
    // The match stops at "(+", so the figure after it is left open but its sign is not.
    EXPECT_THAT(run.Lines, ::testing::Contains(::testing::StartsWith(
                               "Archive growth against plain deflate: " + std::to_string(manifest.ArchiveLength)
                               + " against " + std::to_string(plainArchive) + " bytes (+")));

}

#ifndef _WIN32
// Names the installer refuses, on Linux or for Windows; each row a folder
// holding such files. The tool says what the installation's own plan says.
struct TNameRow {
    std::string Name;
    std::vector<std::string> Files;
};

void PrintTo(const TNameRow& row, std::ostream* out) { *out << row.Name; }

// PublishTest already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class PublishRefusedNames : public PublishTest, public ::testing::WithParamInterface<TNameRow> {};

// The expected lines come from PlanExtraction. Each name is planned alone first and a refusal
// recorded in the row's order, so "a|b" and "c?d" give a line each. Only if no name was refused
// alone are they planned together, which is where Maps/NORTH.map and Maps/north.map can clash.
TEST_P(PublishRefusedNames, AsTheInstallerRefusesThem)
{
    std::vector<std::string> expected;
    std::vector<TZipEntry> entries;
    for (const std::string& name : GetParam().Files) {
        WriteFile(game + "/" + name, "x");
        TZipEntry entry;
        entry.Name = name;
        entry.Size = 1;
        try {
            PlanExtraction({entry}, true);
            entries.push_back(entry);
        } catch (const EZipError& error) {
            expected.push_back(std::string("refused: ") + error.what());
        }
    }
    if (expected.empty()) {
        try {
            PlanExtraction(entries, true);
        } catch (const EZipError& error) {
            expected.push_back(std::string("refused: ") + error.what());
        }
    }
    // A row whose names the installer accepts would prove nothing, so it fails here.
    ASSERT_FALSE(expected.empty());
    expected.push_back("players would be refused this update; nothing was written");
    const TPublishRun run = Publish(game, site);
    EXPECT_NE(run.Status, 0);
    EXPECT_EQ(run.Lines, expected);
    EXPECT_FALSE(std::filesystem::exists(site));
}

// On Linux a backslash is an ordinary character, so the test makes one file with it in its name,
// not a folder.
TEST_F(PublishTest, ABackslashInANameIsRefused)
{
    // The updater would install it as a file "b.txt" in a folder "a".
    WriteFile(game + "/a\\b.txt", "x");
    const TPublishRun run = Publish(game, site);
    EXPECT_NE(run.Status, 0);
    EXPECT_EQ(run.Lines,
              std::vector<std::string>{"refused: A name holds \"\\\", which Windows cannot give a file: a\\b.txt"});
    EXPECT_FALSE(std::filesystem::exists(site));
}

INSTANTIATE_TEST_SUITE_P(Rows, PublishRefusedNames, ::testing::Values(
    TNameRow{"Colon", {"a:b.txt"}},
    TNameRow{"DeviceName", {"Data/CON.txt"}},
    TNameRow{"TrailingDot", {"note."}},
    TNameRow{"TrailingSpace", {"note "}},
    TNameRow{"ShortName", {"KALMOO~1.TXT"}},
    TNameRow{"ControlCharacter", {"bell\x07.txt"}},
    TNameRow{"TheUpdatersPartFolder", {".kalmoor-download/note"}},
    TNameRow{"LetterCaseTwins", {"Maps/NORTH.map", "Maps/north.map"}},
    TNameRow{"TwoBadNames", {"a|b", "c?d"}}),
    [](const auto& info) { return info.param.Name; });
#endif

} // namespace
