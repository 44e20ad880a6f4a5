#include "platform/install/DownloadPart.h"
#include "platform/install/Recovery.h"
#include "platform/zip/EntryData.h"
#include "tests/install/GameFolder.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <thread>
#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// The game folder may be writable by others than the player who updates:
// what they plant in the download's places (a link, a second name of a file
// outside, a pipe) must not make recovery or a resumed download read, cut,
// write or move anything outside the game folder.

namespace {

namespace fs = std::filesystem;
using platform::TDownloadPart;
using platform::TPartFolder;

const std::string kSave = "the player's own save game, longer than the part";
const std::string kArchiveName = "Kalmoor-Update.zip";
constexpr size_t kNoted = 19;

// A note for the first `length` bytes of `bytes`, as a download writes it.
std::string NoteOf(const std::string& bytes, size_t length = kNoted)
{
    return "url=http://127.0.0.1/kalmoor/Kalmoor-Update.zip\netag=\"a1\"\nlast-modified=\nversion=1031\ntotal=1000\n"
           "length=" + std::to_string(length) + "\ncrc=" + std::to_string(platform::Crc32(0, bytes.data(), length)) +
           "\nsaved=" + std::to_string(std::time(nullptr)) + "\n";
}

// Beside the game folder: a folder holding a note and the part it notes, as a
// planted part folder would point to, and a save game.
struct TPlantedGame {
    TGameFolder game;
    std::string outside = game.Path("../outside");
    std::string partFolder = game.Path(TPartFolder::Name);
    std::string archive = game.Path(kArchiveName);

    TPlantedGame()
    {
        WriteFile(outside + "/part", kSave);
        WriteFile(outside + "/note", NoteOf(kSave));
        WriteFile(outside + "/save.sav", kSave);
    }
    // The game folder, the archive beside it and the folder outside.
    TSnapshot Everything() const { return SnapshotOf(game.Path("..")); }
};

enum class TAct { Start, Resume };

struct TPlantedCase {
    const char* Name;
    bool Links; // plants symbolic links, which only Linux makes here
    TAct Act;
    void (*Plant)(const TPlantedGame&);
};

void PrintTo(const TPlantedCase& row, std::ostream* out) { *out << row.Name; }

class PlantedPart : public ::testing::TestWithParam<TPlantedCase> {};

// Whatever was planted goes, never what it points to, and the run goes on as
// if nothing had been kept: everything, the folder outside too, is as before.
TEST_P(PlantedPart, IsRemovedAndNothingOutsideChanges)
{
    const TPlantedCase& row = GetParam();
#ifdef _WIN32
    // Wine makes no junction (FSCTL_SET_REPARSE_POINT is not supported) and
    // CreateSymbolicLinkW succeeds without making anything.
    if (row.Links)
        GTEST_SKIP() << "no links are made here";
#endif
    const TPlantedGame planted;
    const TSnapshot before = planted.Everything();
    row.Plant(planted);

    if (row.Act == TAct::Start)
        EXPECT_NO_THROW(platform::RecoverInterruptedUpdates(planted.game.Game(), planted.archive));
    else
        EXPECT_EQ(TPartFolder(planted.game.Game()).Restore(planted.archive), std::nullopt);

    EXPECT_EQ(planted.Everything(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PlantedPart,
    ::testing::Values(
        // Recovery would move the archive left over the part outside.
        TPlantedCase{"PartFolderIsALinkAtStart", true, TAct::Start,
                     [](const TPlantedGame& p) {
                         fs::create_directory_symlink(p.outside, p.partFolder);
                         WriteFile(p.archive, kSave + " and more");
                     }},
        // A resumed download would cut the part outside and move it in.
        TPlantedCase{"PartFolderIsALinkOnResume", true, TAct::Resume,
                     [](const TPlantedGame& p) { fs::create_directory_symlink(p.outside, p.partFolder); }},
        // The download would be written through it.
        TPlantedCase{"ArchiveIsALinkAtStart", true, TAct::Start,
                     [](const TPlantedGame& p) { fs::create_symlink(p.outside + "/save.sav", p.archive); }},
        // A note outside would be read.
        TPlantedCase{"NoteIsALinkOnResume", true, TAct::Resume,
                     [](const TPlantedGame& p) {
                         WriteFile(p.partFolder + "/part", kSave);
                         fs::create_symlink(p.outside + "/note", p.partFolder + "/note");
                     }},
        // The save game would be cut to the note's length.
        TPlantedCase{"PartIsASecondNameOnResume", false, TAct::Resume,
                     [](const TPlantedGame& p) {
                         WriteFile(p.partFolder + "/note", NoteOf(kSave));
                         fs::create_hard_link(p.outside + "/save.sav", p.partFolder + "/part");
                     }},
        TPlantedCase{"PartIsASecondNameAtStart", false, TAct::Start,
                     [](const TPlantedGame& p) {
                         WriteFile(p.partFolder + "/note", NoteOf(kSave));
                         fs::create_hard_link(p.outside + "/save.sav", p.partFolder + "/part");
                     }},
        // Recovery would keep it as the part, which the next run cuts.
        TPlantedCase{"ArchiveIsASecondNameAtStart", false, TAct::Start,
                     [](const TPlantedGame& p) {
                         WriteFile(p.partFolder + "/note", NoteOf(kSave));
                         fs::create_hard_link(p.outside + "/save.sav", p.archive);
                     }}),
    [](const auto& info) { return std::string(info.param.Name); });

// A part and note of its own the updater goes on from, as a control for the rows above.
TEST(PlantedPartControl, APartOfItsOwnIsRestored)
{
    const TPlantedGame planted;
    WriteFile(planted.partFolder + "/note", NoteOf(kSave));
    WriteFile(planted.partFolder + "/part", kSave);
    const std::optional<TDownloadPart> part = TPartFolder(planted.game.Game()).Restore(planted.archive);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->Length, static_cast<int64_t>(kNoted));
    EXPECT_EQ(ReadFile(planted.archive), kSave.substr(0, kNoted));
}

// A note is a few hundred bytes: one far longer was not written by a download.
TEST(PlantedNote, OneLongerThanTheLimitIsNone)
{
    const TPlantedGame planted;
    std::string note = NoteOf(kSave);
    note.insert(note.find('\n'), std::string(TPartFolder::NoteLimit, 'a'));
    WriteFile(planted.partFolder + "/note", note);
    EXPECT_EQ(TPartFolder(planted.game.Game()).Noted(), std::nullopt);
    // Within the limit, the same note is read.
    WriteFile(planted.partFolder + "/note", NoteOf(kSave));
    EXPECT_TRUE(TPartFolder(planted.game.Game()).Noted());
}

#ifndef _WIN32
// A named pipe as the note: opening it would wait for a writer, before the
// window shows. A writer is there here, so that the old wait ends: a pipe's
// bytes are still no note.
TEST(PlantedNote, ANamedPipeIsNoneWithoutWaiting)
{
    const TPlantedGame planted;
    fs::create_directory(planted.partFolder);
    const std::string pipe = planted.partFolder + "/note";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    std::signal(SIGPIPE, SIG_IGN);
    std::thread writer([&] {
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            const std::string note = NoteOf(kSave);
            (void)!::write(fd, note.data(), note.size());
            ::close(fd);
        }
    });

    EXPECT_EQ(TPartFolder(planted.game.Game()).Noted(), std::nullopt);

    // Lets the writer go on if it still waits for a reader.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    ::close(reader);
}

// The most memory this process has held, in KiB.
long PeakKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Ends the process: 0 when the game folder's part folder has no note and
// reading it took no more than a few MiB.
[[noreturn]] void NoteInLittleMemory(const std::string& game)
{
    rlimit little {};
    little.rlim_cur = little.rlim_max = 512 << 20;
    setrlimit(RLIMIT_AS, &little);
    const long before = PeakKiB();
    const bool noted = TPartFolder(game).Noted().has_value();
    std::exit(!noted && PeakKiB() - before < (16 << 10) ? 0 : 1);
}

// A link to /dev/zero as the note: one endless line, read until memory ran
// out. In a process of its own with little memory, so that it runs out there.
TEST(PlantedNote, ALinkToAnEndlessDeviceIsNone)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TPlantedGame planted;
    fs::create_directory(planted.partFolder);
    fs::create_symlink("/dev/zero", planted.partFolder + "/note");
    EXPECT_EXIT(NoteInLittleMemory(planted.game.Game()), ::testing::ExitedWithCode(0), "");
}
#endif

} // namespace
