#include "platform/framework/FileStream.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/install/GameFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <map>

namespace {

using namespace std::string_literals;
using platform::TFileMode;
using platform::TFileStream;
using platform::TStream;

using TFiles = std::map<std::string, std::string>;

const TFiles Update{{"kalmoor", "#!/bin/sh\necho new game\n"},
                    {"readme.txt", "new readme\n"},
                    {"data/levels.dat", Pattern(3000000)},
                    {"data/music.pak", "stored music " + Pattern(700000)},
                    {"saves/empty.sav", ""}};

// Deflated but for the music, which is stored so that pieces end inside its data.
void Write(const std::string& path, const TFiles& files)
{
    TArchiveBuilder archive(path);
    for (const auto& [name, data] : files) {
        if (name == "data/music.pak")
            archive.StoredFile(name, data, 0644);
        else
            archive.File(name, data, 0644);
    }
    archive.Write();
}

void Honest(const TGameFolder& game) { Write(game.Archive(), Update); }

// The same names and sizes with other bytes: what another copy of the update
// site might hold before a redirect leads to the right one.
std::string OtherArchive(const TGameFolder& game)
{
    TFiles other = Update;
    for (auto& [name, data] : other)
        std::reverse(data.begin(), data.end());
    Write(game.Archive(), other);
    return ReadFile(game.Archive());
}

// The walk stops at the second entry's header; libzip never reads that flag's descriptor.
void DataDescriptor(const TGameFolder& game)
{
    Honest(game);
    PatchLocalHeader(game.Archive(), "data/music.pak", 6, "\x08\x00"s);
}

void Bzip2(const TGameFolder& game)
{
    TArchiveBuilder(game.Archive())
        .File("kalmoor", Update.at("kalmoor"), 0644)
        .Bzip2File("data/levels.dat", Update.at("data/levels.dat"), 0644)
        .StoredFile("data/music.pak", Update.at("data/music.pak"), 0644)
        .File("readme.txt", Update.at("readme.txt"), 0644)
        .Bzip2File("saves/empty.sav", "", 0644)
        .Write();
}

// Writes in pieces of odd sizes, as a download delivers them.
void WriteInPieces(TStream& stream, const std::string& bytes)
{
    static const size_t sizes[] = {1, 7, 4093, 65537, 333333, 29};
    for (size_t at = 0, piece = 0; at < bytes.size(); ++piece) {
        const size_t count = std::min(sizes[piece % std::size(sizes)], bytes.size() - at);
        stream.Write(bytes.data() + at, count);
        at += count;
    }
}

// What the HTTP client does before each answer's body; the length when it is declared.
void Begin(TStream& stream, size_t length)
{
    stream.SetSize(0);
    stream.Seek(0);
    if (length > 0)
        stream.SetSize(static_cast<int64_t>(length));
}

struct TReceiveCase {
    std::string Name;
    void (*Arrange)(const TGameFolder& game);
    // Whether the answer declares its length: a chunked one does not.
    bool Declared;
    // Bytes sent before the download starts over from the beginning, as after
    // a redirect; 0 for none.
    size_t RestartAfter;
    // Whether those bytes come from another archive than the one that follows.
    bool OtherFirst = false;
};

void PrintTo(const TReceiveCase& row, std::ostream* out) { *out << row.Name; }

class ReceivedArchive : public ::testing::TestWithParam<TReceiveCase> {};

TEST_P(ReceivedArchive, InstallsExactlyItsFiles)
{
    TGameFolder game;
    const std::string first = GetParam().OtherFirst ? OtherArchive(game) : "";
    GetParam().Arrange(game);
    const std::string bytes = ReadFile(game.Archive());
    TSnapshot expected = game.Snapshot();
    for (const auto& [name, data] : Update)
        expected[name] = {'f', data, 0644};

    {
        platform::TZipMaster zip;
        Aim(zip, game);
        {
            TFileStream file(game.Archive(), TFileMode::fmCreate);
            TStream& arriving = zip.Receive(file);
            const size_t length = GetParam().Declared ? bytes.size() : 0;
            if (GetParam().RestartAfter > 0) {
                Begin(arriving, length);
                WriteInPieces(arriving, (GetParam().OtherFirst ? first : bytes).substr(0, GetParam().RestartAfter));
            }
            Begin(arriving, length);
            WriteInPieces(arriving, bytes);
        }
        zip.Extract();
        // Its end waits for the download and the old copies to be removed.
    }

    EXPECT_EQ(game.Snapshot(), expected);
    EXPECT_THAT(game.Outside(), ::testing::IsEmpty());
    // Staged whole, the download is removed by the installation.
    EXPECT_FALSE(std::filesystem::exists(game.Archive()));
}

INSTANTIATE_TEST_SUITE_P(Downloads, ReceivedArchive, ::testing::Values(
    TReceiveCase{"InOddPieces", Honest, true, 0},
    TReceiveCase{"WithoutADeclaredLength", Honest, false, 0},
    TReceiveCase{"StartedOverAfterAPart", Honest, true, 300000},
    TReceiveCase{"StartedOverAfterAFewBytes", Honest, true, 10},
    TReceiveCase{"StartedOverAfterAnotherArchive", Honest, true, 300000, true},
    TReceiveCase{"WithADataDescriptor", DataDescriptor, true, 0},
    TReceiveCase{"WithBzip2Entries", Bzip2, true, 0}),
    [](const auto& info) { return info.param.Name; });

// As when the download fails or the archive is refused part way.
TEST(ReceivedArchive, DiscardedPartWayChangesNothing)
{
    TGameFolder game;
    Honest(game);
    const std::string bytes = ReadFile(game.Archive());
    const TSnapshot before = game.Snapshot();

    platform::TZipMaster zip;
    Aim(zip, game);
    {
        TFileStream file(game.Archive(), TFileMode::fmCreate);
        TStream& arriving = zip.Receive(file);
        Begin(arriving, bytes.size());
        WriteInPieces(arriving, bytes.substr(0, bytes.size() / 2));
    }
    const TSnapshot received = game.Snapshot();
    ASSERT_TRUE(std::any_of(received.begin(), received.end(),
                            [](const auto& node) { return IsStagingName(node.first); }))
        << "nothing was staged, so there is nothing to discard";
    zip.Discard();

    EXPECT_EQ(game.Snapshot(), before);
    EXPECT_THAT(game.Outside(), ::testing::IsEmpty());
}

} // namespace
