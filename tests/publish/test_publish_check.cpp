/*
 * Writes an archive as each row describes, runs the publish tool's --check on it, and compares the
 * whole report and the exit status with the row's. Rows build their archives with TArchiveBuilder
 * or, where names, flags or fields must be odd, with WriteRawZip; Declare then patches header
 * fields in the finished file. A row that passes ends its report with the number of entries that
 * install, and a refused one with kRefused.
 */
#include "tests/publish/PublishRun.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/Files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

// What `kalmoor-publish --check` says of archives made by other tools, and
// whether it fails: the updater's own rules, run before a release.

namespace {

// Bit 11, 0x0800, marks a header name as UTF-8; without it the tool has to work out the encoding.
TRawEntry Plain(const std::string& headerName, const std::string& data, uint16_t flags = 0)
{
    return {headerName, data, flags, {}, {}};
}

struct TCheckCase {
    std::string Name;
    std::function<void(const std::string& archive)> Write;
    std::vector<std::string> Lines;
    bool Passes;
};

void PrintTo(const TCheckCase& row, std::ostream* out) { *out << row.Name; }

class PublishCheck : public ::testing::TestWithParam<TCheckCase> {};

TEST_P(PublishCheck, ListsWhatPlayersWouldBeRefusedOrGetUnderAnotherName)
{
    TScratchFolder scratch;
    const std::string archive = scratch.Path("update.zip");
    GetParam().Write(archive);

    const TPublishRun run = RunPublish(scratch, {"--check", archive});

    // Whole lists are compared, so a missing, extra or reordered line fails the row.
    EXPECT_EQ(run.Lines, GetParam().Lines);
    EXPECT_EQ(run.Status == 0, GetParam().Passes);
}

void Raw(const std::string& archive, std::vector<TRawEntry> entries) { WriteRawZip(archive, entries); }

// Gives the one entry of a raw archive other flags and another method, in both of its headers.
void Declare(const std::string& archive, uint16_t flags, uint16_t method)
{
    std::string bytes;
    {
        // The block closes the reader before the same file is opened again and truncated below.
        std::ifstream in(archive, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Zip numbers are little-endian: method 98 becomes the bytes 0x62 0x00.
    const auto put = [&](size_t at, uint16_t value) {
        bytes[at] = static_cast<char>(value & 0xFF);
        bytes[at + 1] = static_cast<char>(value >> 8);
    };
    // The first match of each signature is taken, which is enough for an archive of one entry.
    const size_t local = bytes.find("PK\3\4"), central = bytes.find("PK\1\2");
    ASSERT_NE(local, std::string::npos);
    ASSERT_NE(central, std::string::npos);
    put(local + 6, flags);
    put(local + 8, method);
    // The central header has one more two-byte field ahead of the flags, so both offsets are two
    // higher than in the local header.
    put(central + 8, flags);
    put(central + 10, method);
    std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
}

const std::string kRefused = "players would be refused this archive";

INSTANTIATE_TEST_SUITE_P(Archives, PublishCheck, ::testing::Values(
    TCheckCase{"Clean", [](const std::string& a) { TArchiveBuilder(a).File("Version.txt", "1031").File("data/levels.dat", "x").Write(); },
               {"2 entries install"}, true},
    // Info-ZIP's zip on Linux and Perl's Archive::Zip, macOS, Explorer before Windows 11.
    TCheckCase{"NameForms",
               [](const std::string& a) {
                   // 0xC3 0xA9 is valid UTF-8, while 0x81 alone is not and is read as a code page
                   // 437 letter. The last name carries its flag and needs no remark, hence three
                   // remarks for four entries.
                   Raw(a, {Plain("caf\xc3\xa9.txt", "x"), Plain("M\x81ller.sav", "y"),
                           {"caf\x82.dat", "z", 0, UnicodePathField("caf\u00e9.dat", "caf\x82.dat"),
                            UnicodePathField("caf\u00e9.dat", "caf\x82.dat")},
                           Plain("fla\xc3\x9f.txt", "w", 0x0800)});
               },
               {"name \"caf\u00e9.txt\": read as UTF-8 without the UTF-8 flag",
                "name \"M\u00fcller.sav\": read as code page 437",
                "name \"caf\u00e9.dat\": read from its Unicode Path field", "4 entries install"},
               true},
    // Every refusal shows, not the first alone.
    TCheckCase{"BadNames",
               [](const std::string& a) {
                   // The length 4 keeps the zero byte inside the name. Readme.txt is acceptable,
                   // so five entries give four refusals.
                   Raw(a, {Plain("COM\xc2\xb9.txt", "x", 0x0800), Plain(std::string("te\0t", 4), "y"),
                           Plain("QT6WID~1.DLL", "z"), Plain("Readme.txt", "1"), Plain(".kalmoor-download/part", "2")});
               },
               {"refused: entry \"COM\u00b9.txt\" uses the name \"COM\u00b9.txt\", which Windows keeps for a device",
                "refused: entry \"te?t\" has a control character in its name",
                "refused: entry \"QT6WID~1.DLL\" uses the name \"QT6WID~1.DLL\", which Windows may take for the short name of another file",
                "refused: entry \".kalmoor-download/part\" has a name reserved for the updater's own files", kRefused},
               false},
    TCheckCase{"NamesThatWouldBeOneFile",
               [](const std::string& a) {
                   Raw(a, {Plain("data/\xc3\x84rger.txt", "one", 0x0800), Plain("data/\xc3\xa4rger.txt", "two", 0x0800)});
               },
               {"refused: the archive holds \"data/\u00c4rger.txt\" and \"data/\u00e4rger.txt\", which would be one file on Windows",
                kRefused},
               false},
    TCheckCase{"DataThatFailsItsCrc",
               [](const std::string& a) {
                   // The data is stored, so its text stands in the file as it is; changing it at
                   // the same length leaves the recorded CRC behind.
                   TArchiveBuilder(a).StoredFile("data/levels.dat", "abcdef").Write();
                   ReplaceName(a, "abcdef", "ABCDEF");
               },
               {"refused: entry \"data/levels.dat\": CRC error", kRefused}, false},
    // PPMd, which 7-Zip writes and no build of the updater reads.
    TCheckCase{"UnsupportedMethod",
               [](const std::string& a) {
                   Raw(a, {Plain("data/levels.dat", "levels")});
                   Declare(a, 0, 98);
               },
               {"refused: entry \"data/levels.dat\": Compression method not supported", kRefused}, false},
    TCheckCase{"Encrypted",
               [](const std::string& a) {
                   Raw(a, {Plain("data/levels.dat", "levels")});
                   // Flag bit 0 says encrypted; the data itself stays plain.
                   Declare(a, 1, 0);
               },
               {"refused: entry \"data/levels.dat\": No password provided", kRefused}, false},
    TCheckCase{"NotAnArchive", [](const std::string& a) { std::ofstream(a, std::ios::binary) << "no zip"; },
               {"refused: Not a zip archive", kRefused}, false}),
    [](const auto& info) { return info.param.Name; });

} // namespace
