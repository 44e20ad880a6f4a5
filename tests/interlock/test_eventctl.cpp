#include "platform/interlock/Event.h"
#include "tests/support/ChildProcess.h"
#include "tests/interlock/EventFixture.h"

#include <filesystem>
#include <vector>

using testsupport::EventTest;
using testsupport::TChildProcess;
using platform::TEvent;
using platform::TWaitResult;

namespace {

enum class After { noEvent, clear, signalled };

struct ExitRow {
    const char* what;
    // A leading "NAME" stands for the test's event name.
    std::vector<std::string> arguments;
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
    if (row.setBefore)
        TEvent(Name()).SetEvent();

    TChildProcess eventctl(EVENTCTL_PATH, WithName(row.arguments, Name()));
    EXPECT_EQ(eventctl.Wait(), row.exitCode);

    if (*row.complaint)
        EXPECT_NE(eventctl.ErrorOutput().find(row.complaint), std::string::npos) << eventctl.ErrorOutput();
    else
        EXPECT_EQ(eventctl.ErrorOutput(), "");
    if (row.after == After::noEvent) {
        EXPECT_FALSE(std::filesystem::exists(ObjectPath(Name())));
    } else {
        const TWaitResult expected = row.after == After::signalled ? TWaitResult::wrSignaled : TWaitResult::wrTimeout;
        EXPECT_EQ(TEvent(Name()).WaitFor(0), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EventctlExit,
    ::testing::Values(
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
        ExitRow {"NameTooLong", {"wait", "NAME" + std::string(300, 'x'), "--timeout", "0"}, false, 2, "eventctl: ",
                 After::noEvent}),
    [](const auto& info) { return std::string(info.param.what); });
