#include "platform/install/FileSystem.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/install/GameFolder.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <filesystem>
#include <random>

namespace {

namespace fs = std::filesystem;

// Bytes that deflate cannot shrink, so inflating them takes real time.
std::string Noise(size_t size)
{
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

// The size of the file being staged, or -1 while none is.
std::intmax_t StagedSize(const TGameFolder& game)
{
    for (const auto& item : fs::directory_iterator(game.Game())) {
        if (IsStagingName(platform::Utf8Path(item.path().filename()))) {
            for (const auto& staged : fs::directory_iterator(item.path()))
                return static_cast<std::intmax_t>(staged.file_size());
        }
    }
    return -1;
}

TEST(UnzipEvents, TimerTicksWhileALargeEntryIsWritten)
{
    TGameFolder game;
    const size_t size = 30 << 20;
    TArchiveBuilder(game.Archive()).File("data/music.pak", Noise(size), 0644).Write();
    int ticks = 0;
    int ticksWithinEntry = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        const std::intmax_t staged = StagedSize(game);
        ticksWithinEntry += staged >= 0 && staged < static_cast<std::intmax_t>(size);
    });
    timer.start(10);

    ExtractInto(game);

    EXPECT_GT(ticksWithinEntry, 0) << ticks << " ticks in all";
    EXPECT_EQ(fs::file_size(game.Path("data/music.pak")), size);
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
