// Sets or waits for one of the updater's named events from a shell, so a
// game's start scripts can take the game's side of the interlock.

#include "platform/interlock/Event.h"

#include <charconv>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

namespace {

// Scripts branch on these values: usage mistakes share 2 with event errors, which keeps 1 for a
// time-out alone.
constexpr int exitSignalled = 0;
constexpr int exitTimedOut = 1;
constexpr int exitFailed = 2;

int Usage()
{
    std::cerr << "usage: eventctl signal NAME [--every MS] [--for MS]\n"
                 "       eventctl wait NAME --timeout MS\n"
                 "signal sets the event once, or every MS milliseconds (for --for MS, else until killed).\n"
                 "wait exits 0 when the event is set within the time-out, 1 when it is not, 2 on errors.\n";
    return exitFailed;
}

// An empty field means the option was not given, which differs from a given 0.
struct TOptions {
    std::optional<unsigned> every;
    std::optional<unsigned> forMs;
    std::optional<unsigned> timeout;
};

std::optional<unsigned> ParseMs(const std::string& text)
{
    // The whole text must be digits that fit an unsigned: "250" gives 250, while "250ms" stops at
    // the "m" and is refused, as are "", "-5" and overflowing numbers.
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Each option once, each with a number of milliseconds.
std::optional<TOptions> ParseOptions(int argc, char** argv)
{
    TOptions options;
    // Options follow the command and the event name, in pairs of name and value.
    for (int i = 3; i < argc; i += 2) {
        const std::string option = argv[i];
        std::optional<unsigned>* slot = option == "--every"     ? &options.every
                                        : option == "--for"     ? &options.forMs
                                        : option == "--timeout" ? &options.timeout
                                                                : nullptr;
        // A slot already filled means a repeated option; the bound on i + 1 catches a last option
        // without its value.
        if (!slot || slot->has_value() || i + 1 >= argc)
            return std::nullopt;
        *slot = ParseMs(argv[i + 1]);
        if (!slot->has_value())
            return std::nullopt;
    }
    return options;
}

// Checked before the event is opened, so a typo creates no event.
bool OptionsFit(const std::string& command, const TOptions& options)
{
    // A zero period is refused because the loop in Signal would then spin without pause, and --for
    // needs --every.
    if (command == "signal")
        return !options.timeout && (options.every ? *options.every > 0 : !options.forMs);
    if (command == "wait")
        return options.timeout && !options.every && !options.forMs;
    return false;
}

int Signal(platform::TEvent& event, const TOptions& options)
{
    if (!options.every) {
        event.SetEvent();
        return exitSignalled;
    }
    const auto period = std::chrono::milliseconds(*options.every);
    // Without --for this end is already past, but the loop condition never looks at it then.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.forMs.value_or(0));
    // The time is checked after the sleep, so the event is set at least once and the run can
    // outlast --for: --every 400 --for 1000 sets at about 0, 400 and 800 and returns near 1200.
    do {
        event.SetEvent();
        std::this_thread::sleep_for(period);
    } while (!options.forMs || std::chrono::steady_clock::now() < end);
    return exitSignalled;
}

int Wait(platform::TEvent& event, const TOptions& options)
{
    // The time-out is dereferenced unchecked; OptionsFit has already required it for wait.
    switch (event.WaitFor(*options.timeout)) {
    case platform::TWaitResult::wrSignaled:
        return exitSignalled;
    case platform::TWaitResult::wrTimeout:
        return exitTimedOut;
    default:
        return exitFailed;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    const std::string command = argv[1];
    const std::optional<TOptions> options = ParseOptions(argc, argv);
    if (!options || !OptionsFit(command, *options))
        return Usage();

    platform::TEvent event(argv[2]);
    if (!event.LastError().empty()) {
        std::cerr << "eventctl: " << event.LastError() << "\n";
        return exitFailed;
    }
    // OptionsFit passed only two commands, so anything but signal is wait here.
    return command == "signal" ? Signal(event, *options) : Wait(event, *options);
}
