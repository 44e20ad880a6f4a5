// Times THttpClient downloading a large file from nginx on loopback into a file,
// against the curl command-line tool on the same file, and watches the heartbeat.
// Usage: bench_download [runs [MiB]]
#include "platform/framework/Application.h"
#include "platform/framework/FileStream.h"
#include "platform/http/HttpClient.h"
#include "tests/support/NginxSite.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t MiB = 1 << 20;
size_t gFileSize = 256 * MiB; // argv[2] may set another size in MiB
constexpr int kHeartbeatMs = 250; // the updater's heartbeat interval
constexpr double kGapLimitMs = 300; // the heartbeat's gaps must stay well under this

// Random bytes, so nothing along the way can profit from compression.
void WriteRandomFile(const std::string& path, size_t size)
{
    std::mt19937_64 random(2024);
    std::vector<uint64_t> block(MiB / sizeof(uint64_t));
    std::ofstream file(path, std::ios::binary);
    for (size_t written = 0; written < size; written += MiB) {
        std::generate(block.begin(), block.end(), std::ref(random));
        file.write(reinterpret_cast<const char*>(block.data()), MiB);
    }
    if (!file.flush())
        throw std::runtime_error("cannot write " + path);
}

std::string ReadAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Outside the timing: a fast but wrong download must not count.
void CheckSame(const std::string& expected, const std::string& path, const char* who)
{
    if (fs::file_size(path) != expected.size() || ReadAll(path) != expected)
        throw std::runtime_error(std::string(who) + " downloaded the wrong bytes");
}

// The first line of "curl --version", so the figures say which curl they were.
std::string CurlVersion()
{
    std::string line;
    if (FILE* pipe = popen("curl --version", "r")) {
        char buffer[256];
        if (std::fgets(buffer, sizeof buffer, pipe))
            line = buffer;
        pclose(pipe);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line.substr(0, line.find(" (")); // drops the long list of libraries
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Run {
    double ms = 0;
    // Ours only: the largest gap between heartbeat ticks, inside Get alone
    // and up to the file being closed, which the updater also does on its main thread.
    double gapGetMs = 0;
    double gapCloseMs = 0;
};

double LargestGap(Clock::time_point start, const std::vector<Clock::time_point>& ticks, Clock::time_point end)
{
    // The stretches before the first tick and after the last count too: a
    // stall at either end would otherwise go unseen.
    double largest = 0;
    auto previous = start;
    for (const auto tick : ticks) {
        if (tick > end)
            break;
        largest = std::max(largest, Ms(tick - previous));
        previous = tick;
    }
    return std::max(largest, Ms(end - previous));
}

// Our client as the updater uses it: dispatching events, and a heartbeat that must keep ticking.
Run Ours(const std::string& url, const std::string& target, QTimer& heartbeat, std::vector<Clock::time_point>& ticks)
{
    platform::THttpClient http;
    http.ReadTimeout = 15000; // as the updater sets it
    ticks.clear();
    const auto start = Clock::now();
    heartbeat.start();
    Clock::time_point got;
    {
        platform::TFileStream file(target, platform::TFileMode::fmCreate);
        http.Get(url, file);
        got = Clock::now();
    }
    const auto end = Clock::now();
    heartbeat.stop();
    return {Ms(end - start), LargestGap(start, ticks, got), LargestGap(start, ticks, end)};
}

Run Curl(const std::string& url, const std::string& target)
{
    const std::string command = "curl -s -o '" + target + "' '" + url + "'";
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    const auto end = Clock::now();
    if (status != 0)
        throw std::runtime_error("curl failed: " + command);
    return {Ms(end - start), 0, 0};
}

void Report(const char* name, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("%-32s median %8.1f ms   best %8.1f ms   %7.1f MB/s (median)   %7.1f MB/s (best)\n", name, median,
                times.front(), gFileSize / 1e6 / (median / 1000), gFileSize / 1e6 / (times.front() / 1000));
}

void PrintGaps(const char* what, const std::vector<double>& gaps)
{
    const double largest = *std::max_element(gaps.begin(), gaps.end());
    std::printf("%s (%d ms timer): %.1f ms [%s %.0f ms]   per run:", what, kHeartbeatMs, largest,
                largest < kGapLimitMs ? "under" : "OVER", kGapLimitMs);
    for (const double gap : gaps)
        std::printf(" %.1f", gap);
    std::printf("\n");
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (argc > 2)
        gFileSize = static_cast<size_t>(std::max(1, std::atoi(argv[2]))) * MiB;
    QCoreApplication app(argc, argv);
    platform::UseQtDispatcher();
    if (!testsupport::NginxSite::Available()) {
        std::fprintf(stderr, "bench_download: nginx is not installed\n");
        return 1;
    }
    if (std::system("command -v curl >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "bench_download: curl is not installed (apt-get install curl)\n");
        return 1;
    }

    std::string pattern = (fs::temp_directory_path() / "kalmoor-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return 1;
    const fs::path work = pattern;
    int result = 0;
    try {
        const fs::path root = work / "site";
        fs::create_directory(root);
        const std::string source = (root / "big.bin").string();
        WriteRandomFile(source, gFileSize);
        const std::string expected = ReadAll(source);
        const std::string target = (work / "download.bin").string();

        testsupport::NginxSite site(root.string());
        const std::string url = site.BaseUrl() + "/big.bin";

        std::vector<Clock::time_point> ticks;
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        heartbeat.setInterval(kHeartbeatMs);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] { ticks.push_back(Clock::now()); });

        std::printf("file: %zu MiB (%.1f MB) of random bytes from nginx on 127.0.0.1, %d runs each (after one warm-up each), "
                    "curl: %s\n",
                    gFileSize / MiB, gFileSize / 1e6, runs, CurlVersion().c_str());
        std::printf("wall time: ours from opening to closing the file, curl from starting to ending its process\n");
        std::fflush(stdout);

        // One untimed round first, so both start with warm caches; then
        // alternate so drift on the machine hits both alike.
        std::vector<double> ours, peer, gapsGet, gapsClose;
        for (int round = -1; round < runs; ++round) {
            fs::remove(target);
            ::sync(); // the last run's writeback must not slow this one
            const Run mine = Ours(url, target, heartbeat, ticks);
            CheckSame(expected, target, "THttpClient");
            fs::remove(target);
            ::sync();
            const Run theirs = Curl(url, target);
            CheckSame(expected, target, "curl");
            if (round < 0)
                continue;
            ours.push_back(mine.ms);
            gapsGet.push_back(mine.gapGetMs);
            gapsClose.push_back(mine.gapCloseMs);
            peer.push_back(theirs.ms);
        }
        fs::remove(target);

        Report("THttpClient::Get -> TFileStream", ours);
        Report("curl -s -o FILE URL", peer);
        std::printf("ratio ours/curl: median %.2f   best %.2f\n", Median(ours) / Median(peer),
                    *std::min_element(ours.begin(), ours.end()) / *std::min_element(peer.begin(), peer.end()));
        PrintGaps("largest heartbeat gap, inside Get", gapsGet);
        PrintGaps("largest heartbeat gap, up to closing the file", gapsClose);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_download: %s\n", error.what());
        result = 1;
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return result;
}
