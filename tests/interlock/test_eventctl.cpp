/*
 * Runs the eventctl program with one command line per row and checks its exit code, its stderr and
 * the state it leaves the event in. Where a row expects the event to exist afterwards, the test
 * opens it first, sets it if asked, and looks for a signal once the program has ended. The rows
 * expect 0 for success, 1 for a wait that timed out, and 2 for a wrong command line or a name the
 * system refuses.
 */
#include "platform/interlock/Event.h"
#include "tests/support/ChildProcess.h"
#include "tests/interlock/EventFixture.h"

#include <optional>
#include <vector>

using testsupport::EventTest;
using testsupport::TChildProcess;
using platform::TEvent;
using platform::TWaitResult;

namespace {

// The event's state once eventctl has ended: not there at all, there without a signal, or there
// with one to take.
enum class After { noEvent, clear, signalled };

struct ExitRow {
    const char* what;
    // A leading "NAME" stands for the test's event name.
    std::vector<std::string> arguments;
    // May be true only where after is not noEvent, because the event is set through held, which is
    // empty otherwise.
    bool setBefore;
    int exitCode;
    // Expected in stderr; empty means stderr stays empty.
    const char* complaint;
    After after;
};

void PrintTo(const ExitRow& row, std::ostream* out)
{
    *out << row.what;
}

std::vector<std::string> WithName(std::vector<std::string> arguments, const std::string& name)
{
    for (std::string& argument : arguments) {
        // Only the four letters are replaced, so NAMExxx becomes the event's name followed by xxx.
        if (argument.starts_with("NAME"))
            argument.replace(0, 4, name);
    }
    return arguments;
}

} // namespace

class EventctlExit : public EventTest, public ::testing::WithParamInterface<ExitRow> {};

TEST_P(EventctlExit, CodeTellsWhatHappened)
{
    const ExitRow& row = GetParam();
    // Windows removes an event with its last handle: where the row expects the
    // event to stay, the test holds it open, as a running game does.
    std::optional<TEvent> held;
    if (row.after != After::noEvent)
        held.emplace(Name());
    if (row.setBefore)
        held->SetEvent();

    TChildProcess eventctl(EVENTCTL_PATH, WithName(row.arguments, Name()));
    // The event is looked at only after the program has ended, so all its sets and waits are done
    // by then.
    EXPECT_EQ(eventctl.Wait(), row.exitCode);

    if (*row.complaint)
        EXPECT_NE(eventctl.ErrorOutput().find(row.complaint), std::string::npos) << eventctl.ErrorOutput();
    else
        EXPECT_EQ(eventctl.ErrorOutput(), "");
    if (row.after == After::noEvent) {
        EXPECT_FALSE(EventExists(Name()));
    } else {
        // A wait of 0 looks without blocking. In WaitFindsItSet the test sets the event, eventctl
        // takes that signal and exits with 0, and this wait then finds wrTimeout.
        const TWaitResult expected = row.after == After::signalled ? TWaitResult::wrSignaled : TWaitResult::wrTimeout;
        EXPECT_EQ(held->WaitFor(0), expected);
    }
}

// The rows with a usage error also demand that no event exists afterwards. On Linux the object
// outlives the process that made it, so eventctl has to reject the command line before it creates
// the event.
const std::vector<ExitRow> exitRows {
    ExitRow {"WaitFindsItSet", {"wait", "NAME", "--timeout", "1000"}, true, 0, "", After::clear},
    ExitRow {"WaitTimesOut", {"wait", "NAME", "--timeout", "100"}, false, 1, "", After::clear},
    ExitRow {"SignalOnce", {"signal", "NAME"}, false, 0, "", After::signalled},
    ExitRow {"SignalRepeatedlyForAWhile", {"signal", "NAME", "--every", "20", "--for", "100"}, false, 0, "",
             After::signalled},
    ExitRow {"NoArguments", {}, false, 2, "usage:", After::noEvent},
    ExitRow {"NoName", {"signal"}, false, 2, "usage:", After::noEvent},
    ExitRow {"UnknownCommand", {"ring", "NAME"}, false, 2, "usage:", After::noEvent},
    ExitRow {"WaitWithoutTimeout", {"wait", "NAME"}, false, 2, "usage:", After::noEvent},
    ExitRow {"TimeoutNotANumber", {"wait", "NAME", "--timeout", "soon"}, false, 2, "usage:", After::noEvent},
    ExitRow {"NegativeTimeout", {"wait", "NAME", "--timeout", "-5"}, false, 2, "usage:", After::noEvent},
    ExitRow {"OptionWithoutValue", {"signal", "NAME", "--every"}, false, 2, "usage:", After::noEvent},
    ExitRow {"OptionTwice", {"signal", "NAME", "--every", "5", "--every", "5"}, false, 2, "usage:",
             After::noEvent},
    ExitRow {"OptionOfTheOtherCommand", {"signal", "NAME", "--timeout", "5"}, false, 2, "usage:",
             After::noEvent},
    ExitRow {"ForWithoutEvery", {"signal", "NAME", "--for", "100"}, false, 2, "usage:", After::noEvent},
    ExitRow {"EveryZero", {"signal", "NAME", "--every", "0"}, false, 2, "usage:", After::noEvent},
#ifndef _WIN32
    // Windows takes names longer than any command line.
    ExitRow {"NameTooLong", {"wait", "NAME" + std::string(300, 'x'), "--timeout", "0"}, false, 2, "eventctl: ",
             After::noEvent},
#endif
};

INSTANTIATE_TEST_SUITE_P(Rows, EventctlExit, ::testing::ValuesIn(exitRows),
                         [](const auto& info) { return std::string(info.param.what); });
