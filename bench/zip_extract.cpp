// Times installing an update archive against Info-ZIP's unzip on the same archive.
// Usage: bench_zip_extract [runs]
#include "platform/install/ZipMaster.h"
#include "tests/support/Files.h"

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t MiB = 1 << 20;

// Game data is a mix: text and tables that deflate well, textures and sounds that do not.
std::string Content(std::mt19937& random, size_t size, bool compressible)
{
    static const char* const words[] = {"castle ", "north ", "quest ", "level=", "12 ", "sword ", "\n", "mana "};
    std::string bytes;
    bytes.reserve(size);
    // A word can overshoot the requested size by a few bytes, which the final resize trims, so
    // both kinds of content come out at exactly the size asked for.
    while (bytes.size() < size) {
        if (compressible)
            bytes += words[random() % 8];
        else
            bytes += static_cast<char>(random());
    }
    bytes.resize(size);
    return bytes;
}

// 200 files, 60 MiB in all: a few large packs, some medium files, many small ones.
size_t BuildArchive(const std::string& path)
{
    // The fixed seed gives the same sizes and bytes on every run of the benchmark, so its figures
    // can be compared between builds.
    std::mt19937 random(2024);
    std::vector<size_t> sizes(4, 8 * MiB);
    sizes.insert(sizes.end(), 20, MiB);
    // The large and medium files take 4 * 8 + 20 = 52 MiB. The remaining 8 MiB over 176 files
    // gives 47662 bytes each after integer division, so the real total is 96 bytes short of 60
    // MiB; callers use the returned sum instead.
    const size_t small = (60 * MiB - 52 * MiB) / 176;
    sizes.insert(sizes.end(), 176, small);

    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        throw std::runtime_error("cannot create " + path);
    // With a last argument of 0, zip_source_buffer neither copies nor frees the bytes, and libzip
    // reads them only in zip_close. They must live until then, and a deque leaves its earlier
    // strings in place as it grows.
    std::deque<std::string> data;
    size_t total = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        // Even indexes deflate well and odd ones do not, which splits each size group in half.
        const std::string& bytes = data.emplace_back(Content(random, sizes[i], i % 2 == 0));
        const std::string name = "data/pack" + std::to_string(i % 7) + "/file" + std::to_string(i) + ".dat";
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (!source || zip_file_add(archive, name.c_str(), source, 0) < 0)
            throw std::runtime_error(zip_strerror(archive));
        total += bytes.size();
    }
    // The compression and writing happen here, so a full disk shows up at this call rather than
    // while adding files.
    if (zip_close(archive) != 0)
        throw std::runtime_error(zip_strerror(archive));
    return total;
}

uintmax_t ExtractedBytes(const fs::path& folder)
{
    uintmax_t total = 0;
    for (const auto& item : fs::recursive_directory_iterator(folder))
        total += item.is_regular_file() ? item.file_size() : 0;
    return total;
}

// Times one way of extracting over fresh folders; returns the milliseconds of each run.
template <typename Extract>
std::vector<double> Time(const fs::path& work, int runs, size_t expectedBytes, Extract extract)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const fs::path folder = work / "game";
        fs::create_directory(folder);
        const auto start = Clock::now();
        extract(folder.string());
        // The clock stops before the size check and the removal, so neither counts towards the
        // result.
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (ExtractedBytes(folder) != expectedBytes)
            throw std::runtime_error("extracted the wrong number of bytes");
        fs::remove_all(folder);
    }
    // Report and the ratio in main index the median and the best directly, so they depend on this
    // ascending order.
    std::sort(times.begin(), times.end());
    return times;
}

void Report(const char* name, const std::vector<double>& times, size_t bytes)
{
    // Needs at least one time. Five runs pick index 2, the true middle; an even count picks the
    // upper of the two middle values, such as index 2 of four.
    const double median = times[times.size() / 2];
    std::printf("%-22s median %8.1f ms   best %8.1f ms   %7.1f MB/s\n", name, median, times.front(),
                bytes / 1e6 / (median / 1000));
}

} // namespace

int main(int argc, char** argv)
{
    // Text that is not a number becomes 0 in atoi and is raised to 1, which keeps the lists of
    // times from being empty.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const TScratchFolder scratch("kalmoor-bench");
    const fs::path work = scratch.Path();
    const std::string archive = (work / "update.zip").string();
    try {
        const size_t bytes = BuildArchive(archive);
        std::printf("archive: 200 files, %.1f MB unpacked, %.1f MB packed, %d runs each\n", bytes / 1e6,
                    fs::file_size(archive) / 1e6, runs);

        const auto ours = Time(work, runs, bytes, [&](const std::string& folder) {
            platform::TZipMaster zip;
            zip.ExtrOptions = {platform::TExtrOption::ExtrDirNames, platform::TExtrOption::ExtrOverWrite,
                               platform::TExtrOption::ExtrUpdate};
            zip.ExtrBaseDir = folder;
            zip.ZipFileName = archive;
            zip.Extract();
        });
        const auto peer = Time(work, runs, bytes, [&](const std::string& folder) {
            // The measured time includes starting the shell and the unzip process. -o overwrites
            // without a prompt that would stall the run, and the quotes keep paths with spaces
            // whole.
            const std::string command = "unzip -o -q '" + archive + "' -d '" + folder + "'";
            if (std::system(command.c_str()) != 0)
                throw std::runtime_error("unzip failed");
        });
        Report("TZipMaster::Extract", ours, bytes);
        Report("unzip -o -q (Info-ZIP)", peer, bytes);
        // A value below 1 means TZipMaster had the shorter median.
        std::printf("ratio (ours / unzip, median): %.2f\n", ours[ours.size() / 2] / peer[peer.size() / 2]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_zip_extract: %s\n", error.what());
        return 1;
    }
    return 0;
}
