#include "tests/support/ArchiveBuilder.h"
#include "tests/support/ChildProcess.h"
#include "tests/update/UpdateFixture.h"

#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <cstring>
#include <chrono>
#include <thread>

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

TEST_F(UpdateFixture, TheProbeSeesARunningGameAndOnlyThen)
{
    {
        TChildProcess game(EVENTCTL_PATH, {"signal", "DravelProject", "--every", "100"});
        EXPECT_TRUE(GameIsRunning());
        EXPECT_NE(InterlockEvent, nullptr);
    }
    ReleaseInterlock();
    // Drain a signal the game may have left before it was stopped.
    platform::TEvent("DravelProject").WaitFor(0);
    // The window stays alive while the probe waits: nothing else dispatches
    // the tick that falls due 10 ms into its wait of 300 ms.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    QElapsedTimer waited;
    waited.start();
    EXPECT_FALSE(GameIsRunning());
    EXPECT_GE(waited.elapsed(), 290);
    EXPECT_GT(ticks, 0) << "no event was dispatched while the probe waited";
}

TEST_F(UpdateFixture, AHeartbeatWithoutAnEventDoesNothing)
{
    Start();
    ReleaseInterlock();
    platform::TEvent("DravelProject").WaitFor(0);
    form->Timer1Timer();
    EXPECT_EQ(RunEventctl({"wait", "DravelProject", "--timeout", "300"}), 1);
}

// Another process that asks at any moment during a run must be told an update
// is under way, also while the archive arrives at full speed and installs.
TEST_F(UpdateFixture, TheHeartbeatReachesEveryProbeDuringARun)
{
    archiveBytes = BuildArchive(scratch.Path("big.zip"), 0);
    {
        // Incompressible, so the download and the installation both take a while.
        std::string noise(96 << 20, '\0');
        uint64_t x = 88172645463325252ull;
        for (size_t i = 0; i + 8 <= noise.size(); i += 8) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            std::memcpy(&noise[i], &x, 8);
        }
        TArchiveBuilder(scratch.Path("big.zip")).File("Version.txt", "1031")
            .StoredFile("data/music/theme.ogg", noise).Write();
        archiveBytes = ReadFile(scratch.Path("big.zip"));
    }
    // Bursts at full speed, spread over a few seconds so several probes fit in.
    Answer bursts = Ok(archiveBytes);
    bursts.pieceSize = 4 << 20;
    bursts.pauseMs = 100;
    ServeArchive(bursts);
    Start();

    // When the heartbeat ran, as seen from the window's own thread.
    Clock::time_point beatStarted{}, beatStopped{};
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (form->Timer1.Enabled() && beatStarted == Clock::time_point{})
            beatStarted = Clock::now();
        if (!form->Timer1.Enabled() && beatStarted != Clock::time_point{} && beatStopped == Clock::time_point{})
            beatStopped = Clock::now();
    });
    watch.start(1);

    struct Probe {
        Clock::time_point start, end;
        int result;
    };
    std::vector<Probe> probes;
    std::atomic<bool> done{false};
    std::thread prober([&] {
        while (!done) {
            const auto start = Clock::now();
            const int result = RunEventctl({"wait", "DravelProject", "--timeout", "300"});
            probes.push_back({start, Clock::now(), result});
        }
    });
    boxes.Answer("No");
    ClickUpdate();
    done = true;
    prober.join();

    ASSERT_NE(beatStopped, Clock::time_point{});
    int during = 0;
    for (const Probe& probe : probes) {
        if (probe.start > beatStarted && probe.end < beatStopped) {
            ++during;
            EXPECT_EQ(probe.result, 0) << "a probe during the run found no update under way";
        }
    }
    EXPECT_GE(during, 3);
    EXPECT_EQ(ReadGameFile("Version.txt"), "1031");
}

} // namespace
