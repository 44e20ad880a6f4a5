// Times the ways of putting staged update files on disk before they are
// moved into place: fdatasync after each file; one syncfs of the file system
// at the end; that syncfs after writing back every 8 MiB as the files are
// written; and, as the installer does, writeback started as each file closes,
// then fsync of every file, eight at a time. All against writing with no sync
// at all.
// Usage: bench_stage_sync [runs]
#include "tests/support/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t MiB = 1 << 20;

// The value picks branches in Stage. None takes none of them, EachFile syncs before each close,
// and FileSystem acts once after the loop. WriteBack works inside the chunk loop and still ends
// with syncfs, while InParallel starts writeback before each close and then hands the folder to
// SyncEachInParallel.
enum class TSync { None, EachFile, FileSystem, WriteBack, InParallel };

// fsync of each file in the folder, eight at a time.
void SyncEachInParallel(const fs::path& folder, size_t count)
{
    // Shared by the threads: each index goes to exactly one of them, and the index is also the
    // file name Stage gave. Every thread draws one index past the end before it stops, so 200
    // files leave the counter at 208.
    std::atomic<size_t> next{0};
    // An exception leaving a thread function would terminate the process, so workers only raise
    // this flag and the caller throws once all are joined.
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (size_t i; (i = next++) < count;) {
                // Read-only is enough: fsync flushes the file's dirty pages whichever descriptor
                // wrote them.
                const int fd = ::open((folder / std::to_string(i)).c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0 || ::fsync(fd) != 0)
                    failed = true;
                if (fd >= 0)
                    ::close(fd);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    if (failed)
        throw std::runtime_error("fsync failed");
}

void WriteAll(int fd, const char* data, size_t size)
{
    // write may take fewer bytes than asked, so the rest is offered again from where it stopped.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0)
            throw std::runtime_error("write failed");
        data += written;
        size -= static_cast<size_t>(written);
    }
}

// Stages the files as the installer does and returns the milliseconds taken.
double Stage(const fs::path& folder, const std::vector<size_t>& sizes, const std::string& bytes, TSync sync)
{
    fs::create_directory(folder);
    // The clock covers opening, writing, syncing and closing, but neither creating the folder nor
    // removing it.
    const auto start = Clock::now();
    for (size_t i = 0; i < sizes.size(); ++i) {
        // O_EXCL makes a leftover file an error, so each call depends on the previous one having
        // removed the folder.
        const int fd = ::open((folder / std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            throw std::runtime_error("open failed");
        constexpr size_t chunk = 8 * MiB;
        for (size_t done = 0; done < sizes[i]; done += chunk) {
            const size_t count = std::min(chunk, sizes[i] - done);
            // Every file is a prefix of the same buffer, which must be at least as long as the
            // largest size.
            WriteAll(fd, bytes.data() + done, count);
            // Only full chunks are written back here; shorter tails wait for syncfs. With 10 KiB
            // files no chunk is full, so this mode then does the same work as FileSystem.
            if (sync == TSync::WriteBack && count == chunk &&
                ::sync_file_range(fd, done, count,
                                  SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
                throw std::runtime_error("sync_file_range failed");
        }
        if (sync == TSync::EachFile && ::fdatasync(fd) != 0)
            throw std::runtime_error("fdatasync failed");
        // Length 0 means up to the end of the file. This flag starts the writing without waiting
        // for it, and the later fsync is what makes the data durable.
        if (sync == TSync::InParallel)
            ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        ::close(fd);
    }
    if (sync == TSync::FileSystem || sync == TSync::WriteBack) {
        // syncfs accepts any descriptor on the file system, so the folder's own will do.
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::syncfs(fd) != 0)
            throw std::runtime_error("syncfs failed");
        ::close(fd);
    }
    if (sync == TSync::InParallel)
        SyncEachInParallel(folder, sizes.size());
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // Flushing the removal outside the timed stretch keeps its cost out of the next measurement.
    fs::remove_all(folder);
    ::sync();
    return ms;
}

// Needs at least one value; an even count yields the upper middle one, the third of four.
double Median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void Measure(const fs::path& work, const char* name, const std::vector<size_t>& sizes, int runs)
{
    size_t total = 0;
    for (size_t size : sizes)
        total += size;
    std::mt19937 random(11);
    std::string bytes(*std::max_element(sizes.begin(), sizes.end()), '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());

    ::sync();
    // Each round runs all five modes, so drift on the machine spreads over them alike.
    std::vector<double> none, each, whole, back, parallel;
    for (int run = 0; run < runs; ++run) {
        none.push_back(Stage(work / "staging", sizes, bytes, TSync::None));
        each.push_back(Stage(work / "staging", sizes, bytes, TSync::EachFile));
        whole.push_back(Stage(work / "staging", sizes, bytes, TSync::FileSystem));
        back.push_back(Stage(work / "staging", sizes, bytes, TSync::WriteBack));
        parallel.push_back(Stage(work / "staging", sizes, bytes, TSync::InParallel));
    }
    // Decimal gigabytes: 6000 files of 10 KiB make 0.06144 GB, so 10 ms over no sync prints as
    // about 163 ms per GB.
    const double gb = total / 1e9;
    std::printf("%s: %zu files, %.1f MB, median of %d runs\n", name, sizes.size(), total / 1e6, runs);
    std::printf("  no sync            %8.1f ms\n", Median(none));
    std::printf("  fdatasync per file %8.1f ms   +%8.0f ms per GB staged\n", Median(each),
                (Median(each) - Median(none)) / gb);
    std::printf("  one syncfs         %8.1f ms   +%8.0f ms per GB staged\n", Median(whole),
                (Median(whole) - Median(none)) / gb);
    std::printf("  write-back, syncfs %8.1f ms   +%8.0f ms per GB staged\n", Median(back),
                (Median(back) - Median(none)) / gb);
    std::printf("  fsync, 8 at a time %8.1f ms   +%8.0f ms per GB staged\n", Median(parallel),
                (Median(parallel) - Median(none)) / gb);
}

} // namespace

int main(int argc, char** argv)
{
    // Text that is no number reads as 0 and is raised to 1, so Median never gets an empty list.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const TScratchFolder scratch("kalmoor-bench");
    const fs::path work = scratch.Path();
    try {
        // The install benchmark's mix, and a patch of many small files.
        std::vector<size_t> mix(4, 8 * MiB);
        mix.insert(mix.end(), 20, MiB);
        // The remaining 8 MiB over 176 files gives 47662 bytes each, rounded down, which brings
        // the mix to 200 files and just under 60 MiB.
        mix.insert(mix.end(), 176, (60 * MiB - 52 * MiB) / 176);
        Measure(work, "200 files", mix, runs);
        Measure(work, "6000 files", std::vector<size_t>(6000, 10 * 1024), runs);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_stage_sync: %s\n", error.what());
        return 1;
    }
    return 0;
}
