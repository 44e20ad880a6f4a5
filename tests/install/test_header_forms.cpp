#include "platform/zip/ZipError.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/install/GameFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

// A local header may differ from its central directory record where the zip
// format lets it, as common writers make them: such an archive installs. Any
// other difference still refuses it whole.

namespace {

using namespace std::string_literals;

const std::string Levels = "new levels " + Pattern(20000);
const std::string Inconsistent = "Zip archive inconsistent";

struct TPatch {
    size_t At;
    std::string Bytes;
};

// Local header: version needed at 4, flags at 6, method at 8, time and date
// at 10, CRC at 14, compressed size at 18, size at 22, name at 30.
const TPatch Described{6, "\x08\0"s};
const TPatch NoCrc{14, "\0\0\0\0"s};
const TPatch NoCompressedSize{18, "\0\0\0\0"s};

struct THeaderForm {
    std::string Name;
    // Written over data/levels.dat's local header, in order.
    std::vector<TPatch> Patches;
    // Empty for an archive that installs.
    std::string Refusal;
    // Bytes after the end of the archive.
    std::string After = {};
};

void PrintTo(const THeaderForm& row, std::ostream* out) { *out << row.Name; }

class LocalHeaderForm : public ::testing::TestWithParam<THeaderForm> {};

// Good entries around it: the stager takes the first, leaves the rest to the
// installation once it meets a data descriptor.
void WriteArchive(const TGameFolder& game, const std::vector<TPatch>& patches)
{
    TArchiveBuilder(game.Archive())
        .File("readme.txt", "new readme\n", 0644)
        .StoredFile("data/levels.dat", Levels, 0644)
        .File("kalmoor", "#!/bin/sh\necho new game\n", 0755)
        .Write();
    for (const TPatch& patch : patches)
        PatchLocalHeader(game.Archive(), "data/levels.dat", patch.At, patch.Bytes);
}

TEST_P(LocalHeaderForm, InstallsOrIsRefusedWhole)
{
    TGameFolder game;
    WriteArchive(game, GetParam().Patches);
    WriteFile(game.Archive(), ReadFile(game.Archive()) + GetParam().After);
    TSnapshot expected = game.Snapshot();

    if (GetParam().Refusal.empty()) {
        ExtractInto(game);
        expected["readme.txt"].Bytes = "new readme\n";
        expected["data/levels.dat"].Bytes = Levels;
        expected["kalmoor"].Bytes = "#!/bin/sh\necho new game\n";
    } else {
        EXPECT_THAT([&] { ExtractInto(game); },
                    ::testing::ThrowsMessage<platform::EZipError>(::testing::StrEq(GetParam().Refusal)));
    }

    EXPECT_EQ(game.Snapshot(), expected);
    EXPECT_THAT(game.Outside(), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Headers, LocalHeaderForm, ::testing::Values(
    // Info-ZIP's zip -fd or to a pipe, bsdtar: the size known before the data, the rest after it.
    THeaderForm{"DescriptorAfterCrcAndCompressedSize0", {Described, NoCrc, NoCompressedSize}, ""},
    // bsdtar storing: both sizes known before.
    THeaderForm{"DescriptorAfterCrc0", {Described, NoCrc}, ""},
    // Python, Go, jar, Archive::Zip to a pipe.
    THeaderForm{"DescriptorAfterAll0", {Described, NoCrc, NoCompressedSize, {22, "\0\0\0\0"s}}, ""},
    THeaderForm{"DescriptorAfterAllGiven", {Described}, ""},
    // zip -fz: its zip64 field in the local header only needs version 4.5 there.
    THeaderForm{"HigherVersionNeeded", {{4, "\x2d\0"s}}, ""},
    THeaderForm{"Crc0WithoutADescriptor", {NoCrc}, Inconsistent},
    THeaderForm{"DescriptorAfterAnotherCrc", {Described, {14, "\xDE\xAD\xBE\xEF"s}}, Inconsistent},
    THeaderForm{"DescriptorAfterAnotherSize", {Described, NoCrc, {22, "\x05\0\0\0"s}}, Inconsistent},
    THeaderForm{"DescriptorAfterAnotherCompressedSize", {Described, NoCrc, {18, "\x05\0\0\0"s}}, Inconsistent},
    THeaderForm{"DescriptorAfterAnotherName", {Described, NoCrc, {30, "data/levels.daX"}}, Inconsistent},
    THeaderForm{"DescriptorAfterAnotherMethod", {Described, NoCrc, {8, "\x08\0"s}}, Inconsistent},
    THeaderForm{"DescriptorAfterAnotherTime", {Described, NoCrc, {10, "\xFF\xFF\xFF\xFF"s}}, Inconsistent},
    THeaderForm{"BytesAfterTheEnd", {}, Inconsistent, "more"},
    THeaderForm{"DescriptorAfterAndBytesAfterTheEnd", {Described, NoCrc}, Inconsistent, "more"}),
    [](const auto& info) { return info.param.Name; });

// Opened without libzip's own check, the archive is still refused for a name
// given twice, and the name is told.
TEST(LocalHeaderForm, ANameTwiceBesideADescriptorIsNamed)
{
    TGameFolder game;
    TArchiveBuilder(game.Archive())
        .StoredFile("data/levels.dat", Levels, 0644)
        .File("data/levels.daX", "two", 0644)
        .Write();
    PatchLocalHeader(game.Archive(), "data/levels.dat", Described.At, Described.Bytes);
    PatchLocalHeader(game.Archive(), "data/levels.dat", NoCrc.At, NoCrc.Bytes);
    ReplaceName(game.Archive(), "data/levels.daX", "data/levels.dat");
    const TSnapshot before = game.Snapshot();

    EXPECT_THAT([&] { ExtractInto(game); }, ::testing::ThrowsMessage<platform::EZipError>(
                                                ::testing::StrEq("the archive holds \"data/levels.dat\" twice")));

    EXPECT_EQ(game.Snapshot(), before);
}

} // namespace
