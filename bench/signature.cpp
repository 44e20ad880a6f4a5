// Times what the publisher's signature check adds to a 1 GiB update archive:
// hashing while the archive is written, as the download writes it, against
// writing alone; then the check itself with that digest, with the archive
// read back instead, and in minisign's legacy form, which needs the whole file.
// Usage: bench_signature [runs] [MiB]
#include "platform/framework/FileStream.h"
#include "platform/signature/DigestStream.h"
#include "platform/signature/Signature.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace platform;

namespace {

constexpr size_t kBlock = 32768; // what the HTTP client hands over per write

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Times {
    double wall, cpu; // cpu: this process, user and system, which other load on the machine does not inflate
};

Times Measure(const std::function<void()>& action)
{
    const auto start = Clock::now();
    const std::clock_t cpuStart = std::clock();
    action();
    return {std::chrono::duration<double>(Clock::now() - start).count(),
            static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC};
}

// Medians of wall and processor time, each taken on its own.
Times Median(const std::vector<Times>& runs)
{
    std::vector<double> wall, cpu;
    for (const Times& run : runs) {
        wall.push_back(run.wall);
        cpu.push_back(run.cpu);
    }
    return {Median(wall), Median(cpu)};
}

void Print(const char* what, const Times& times, const char* note = "")
{
    std::printf("  %-34s %8.4f s wall %8.4f s cpu  %s\n", what, times.wall, times.cpu, note);
}

std::string ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void Run(const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const size_t mib = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1024;
    const size_t total = mib << 20;
    const fs::path folder = fs::temp_directory_path() / "kalmoor-bench-signature";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string archive = (folder / "Kalmoor-Update.zip").string();

    // Incompressible bytes, as packed game data mostly is; one block repeated keeps set-up short.
    std::string block(kBlock, '\0');
    std::mt19937 random(8);
    for (char& c : block)
        c = static_cast<char>(random());

    auto write = [&](bool hashed) {
        TFileStream file(archive, TFileMode::fmCreate);
        TDigestStream digesting(file);
        TStream& target = hashed ? static_cast<TStream&>(digesting) : file;
        target.SetSize(static_cast<int64_t>(total));
        for (size_t written = 0; written < total; written += kBlock)
            target.Write(block.data(), kBlock);
        return digesting.Digest();
    };

    std::vector<Times> plain, hashing;
    std::optional<TDigest> digest;
    for (int run = 0; run < runs; ++run) {
        plain.push_back(Measure([&] { write(false); }));
        hashing.push_back(Measure([&] { digest = write(true); }));
    }

    const std::string base = (folder / "bench").string();
    Run("minisign -G -W -p " + base + ".pub -s " + base + ".key >/dev/null");
    Run("minisign -S -s " + base + ".key -m " + archive + " -x " + base + ".minisig -t version=1031 >/dev/null");
    Run("minisign -S -l -s " + base + ".key -m " + archive + " -x " + base + ".legacy.minisig -t version=1031 >/dev/null");
    std::string keyLine = ReadText(base + ".pub");
    keyLine = keyLine.substr(keyLine.find('\n') + 1);
    const TPublicKey key = TPublicKey::Parse(keyLine);
    const TSignature prehashed = TSignature::Parse(ReadText(base + ".minisig"));
    const TSignature legacy = TSignature::Parse(ReadText(base + ".legacy.minisig"));

    std::vector<Times> withDigest, readBack, legacyForm;
    for (int run = 0; run < runs; ++run) {
        withDigest.push_back(Measure([&] { VerifyFile(key, prehashed, archive, digest); }));
        readBack.push_back(Measure([&] { VerifyFile(key, prehashed, archive); }));
        legacyForm.push_back(Measure([&] { VerifyFile(key, legacy, archive); }));
    }

    std::printf("archive: %zu MiB, written in %zu-byte blocks; median of %d runs\n", mib, kBlock, runs);
    const Times writing = Median(plain), written = Median(hashing);
    Print("write only", writing);
    Print("write and hash (BLAKE2b-512)", written);
    Print("added by hashing while writing", {written.wall - writing.wall, written.cpu - writing.cpu});
    Print("check with that digest", Median(withDigest));
    Print("check reading the archive back", Median(readBack), "(page cache warm)");
    Print("check, legacy form (whole file)", Median(legacyForm), "(page cache warm)");
    fs::remove_all(folder);
    return 0;
}
