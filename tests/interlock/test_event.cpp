#include "platform/interlock/Event.h"
#include "tests/support/ChildProcess.h"
#include "tests/interlock/EventFixture.h"

#include <chrono>

using namespace std::chrono_literals;
using testsupport::EventTest;
using testsupport::RunEventctl;
using testsupport::TChildProcess;
using platform::TEvent;
using platform::TWaitResult;

TEST_F(EventTest, SignalsFromAnotherProcessReleaseAWait)
{
    TEvent event(Name());
    ASSERT_EQ(event.LastError(), "");
    TChildProcess game(EVENTCTL_PATH, {"signal", Name(), "--every", "100"});

    EXPECT_EQ(event.WaitFor(300), TWaitResult::wrSignaled);
}

TEST_F(EventTest, WaitWithNobodySettingTimesOut)
{
    TEvent event(Name());
    ASSERT_EQ(event.LastError(), "");

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(event.WaitFor(300), TWaitResult::wrTimeout);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 290ms);
    // Ends at all: a wait taken as seconds would last 300 s, far beyond any load.
    EXPECT_LT(elapsed, 60s);
}

struct SetRow {
    const char* what;
    bool fromOtherProcesses;
    int sets;
};

void PrintTo(const SetRow& row, std::ostream* out)
{
    *out << row.what;
}

class EventSets : public EventTest, public ::testing::WithParamInterface<SetRow> {};

// However many sets came before, one wait takes the only signal there is.
TEST_P(EventSets, LeaveOneSignalForOneWait)
{
    TEvent event(Name());
    ASSERT_EQ(event.LastError(), "");
    for (int i = 0; i < GetParam().sets; ++i) {
        if (GetParam().fromOtherProcesses)
            ASSERT_EQ(RunEventctl({"signal", Name()}), 0);
        else
            event.SetEvent();
    }

    EXPECT_EQ(event.WaitFor(0), TWaitResult::wrSignaled);
    EXPECT_EQ(event.WaitFor(100), TWaitResult::wrTimeout);
}

INSTANTIATE_TEST_SUITE_P(Rows, EventSets,
                         ::testing::Values(SetRow {"OneSetByAnotherProcess", true, 1},
                                           SetRow {"ThreeSetsByOtherProcesses", true, 3},
                                           SetRow {"FiveSetsHere", false, 5}),
                         [](const auto& info) { return std::string(info.param.what); });

// A process asleep on the event wakes when another process sets it.
void ExpectAWaiterWokenByASet(const std::string& name)
{
    TChildProcess waiter(EVENTCTL_PATH, {"wait", name, "--timeout", "120000"});
    ASSERT_TRUE(waiter.WaitUntilBlockedInFutex(5s));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunEventctl({"signal", name}), 0);
    EXPECT_EQ(waiter.Wait(), 0) << waiter.ErrorOutput();
    // Woken by the set, not by a last look when its two minutes ran out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

TEST_F(EventTest, SetByAnotherProcessWakesAProcessAlreadyWaiting)
{
    TEvent event(Name());
    ASSERT_EQ(event.LastError(), "");
    ExpectAWaiterWokenByASet(Name());
    // The waiter took the signal; none is left over.
    EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);
}

struct KilledRow {
    const char* what;
    const char* command;
    const char* option;
    const char* value;
};

void PrintTo(const KilledRow& row, std::ostream* out)
{
    *out << row.what;
}

class EventAfterAKill : public EventTest, public ::testing::WithParamInterface<KilledRow> {};

TEST_P(EventAfterAKill, StillWakesTheNextWaiter)
{
    TEvent event(Name());
    ASSERT_EQ(event.LastError(), "");
    {
        TChildProcess victim(EVENTCTL_PATH, {GetParam().command, Name(), GetParam().option, GetParam().value});
        // Kill it in the middle of its work: asleep in its wait, or between sets.
        if (std::string(GetParam().command) == "wait")
            ASSERT_TRUE(victim.WaitUntilBlockedInFutex(5s));
        else
            ASSERT_EQ(event.WaitFor(5000), TWaitResult::wrSignaled);
        victim.Kill();
        ASSERT_EQ(victim.Wait(), TChildProcess::killedExitCode);
    }
    // Drop a signal the victim may have set just before it died.
    event.WaitFor(0);

    ExpectAWaiterWokenByASet(Name());
}

INSTANTIATE_TEST_SUITE_P(Rows, EventAfterAKill,
                         ::testing::Values(KilledRow {"WhileWaiting", "wait", "--timeout", "10000"},
                                           KilledRow {"WhileSignalling", "signal", "--every", "1"}),
                         [](const auto& info) { return std::string(info.param.what); });
