#include "platform/install/FileSystem.h"
#include "platform/install/LocalStaging.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/install/GameFolder.h"
#include "tests/support/Environment.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;

// The size of the first file staged, or -1 while there is none: the one
// entry of these tests.
std::intmax_t StagedSize(const TGameFolder& game)
{
    std::error_code error;
    for (const auto& item : fs::directory_iterator(game.Game())) {
        if (IsStagingName(platform::Utf8Path(item.path().filename()))) {
            const std::uintmax_t size = fs::file_size(item.path() / "0", error);
            return error ? -1 : static_cast<std::intmax_t>(size);
        }
    }
    return -1;
}

// An entry the workers leave alone (its local header says a data descriptor
// follows its data) is staged on the window's thread, block by block. With a
// window slow to paint, each dispatch taking 20 ms, every block after the
// first is followed by a dispatch: a tick must then come while the entry is
// part written, however fast the disk.
TEST(UnzipEvents, TickWhileALargeEntryIsWrittenOnTheWindowsThread)
{
    TGameFolder game;
    const size_t size = 4 << 20;
    TArchiveBuilder(game.Archive()).File("data/music.pak", Pattern(size), 0644).Write();
    PatchLocalHeader(game.Archive(), "data/music.pak", 6, std::string("\x08\x00", 2));
    int ticksWithinEntry = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const std::intmax_t staged = StagedSize(game);
        ticksWithinEntry += staged > 0 && staged < static_cast<std::intmax_t>(size);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    timer.start(0);

    ExtractInto(game);

    EXPECT_GT(ticksWithinEntry, 0) << "no event was dispatched while the entry was part written";
    EXPECT_EQ(ReadFile(game.Path("data/music.pak")), Pattern(size));
}

// The workers stage while the window's thread waits for them, dispatching
// events. Here a worker is held back until a tick has come, so the wait
// cannot end without one, however fast the machine.
TEST(UnzipEvents, TickWhileTheWindowWaitsForTheWorkers)
{
    TGameFolder game;
    TArchiveBuilder(game.Archive()).File("data/music.pak", Pattern(1 << 20), 0644).Write();
    std::atomic<bool> ticked{false};
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ticked = true; });
    timer.start(10);
    bool heldUntilATick = false;
    platform::TStagingFolder staging(game.Game());
    platform::TLocalStager stager(game.Archive(), staging, [&](const std::string&) {
        // Long enough to tell a tick that never comes from one that is late.
        for (int waited = 0; !ticked && waited < 30000; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        heldUntilATick = ticked;
        return std::string();
    });

    const platform::TLocalStager::TResult result = stager.Finish();

    EXPECT_TRUE(heldUntilATick) << "no event was dispatched while a worker was held back";
    ASSERT_EQ(result.Entries.size(), 1u);
    EXPECT_TRUE(result.Entries[0].Staged);
}

// An installed file is read whole to tell whether it holds an entry's bytes
// already; for an entry the workers leave alone, the window's thread reads it,
// and a slow window must still get a tick while it does.
TEST(UnzipEvents, TickWhileAnInstalledFileIsCompared)
{
    TGameFolder game;
    const size_t size = 4 << 20;
    TArchiveBuilder(game.Archive()).File("data/music.pak", Pattern(size), 0644).Write();
    PatchLocalHeader(game.Archive(), "data/music.pak", 6, std::string("\x08\x00", 2));
    WriteFile(game.Path("data/music.pak"), Pattern(size), 0644);
    bool tickWhileRead = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        tickWhileRead = tickWhileRead || HeldOpen(game.Path("data/music.pak"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    timer.start(0);

    ExtractInto(game);

    EXPECT_TRUE(tickWhileRead) << "no event was dispatched while the installed file was read";
    EXPECT_EQ(ReadFile(game.Path("data/music.pak")), Pattern(size));
}

TEST(UnzipEvents, DispatchedAfterEveryEntry)
{
    TGameFolder game;
    const int entries = 50;
    TArchiveBuilder archive(game.Archive());
    for (int i = 0; i < entries; ++i)
        archive.File("data/part" + std::to_string(i), "part", 0644);
    archive.Write();
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(0);

    ExtractInto(game);

    EXPECT_GE(ticks, entries);
}

} // namespace
