#include "platform/manifest/ChunkList.h"
#include "platform/zip/ZipError.h"
#include "tools/publish/Pack.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/install/GameFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <thread>

// What the installation allocates itself, counted by replacing the program's
// operator new: libzip's own directory, made with malloc, is not counted.
// Allocations can also be made to fail on every thread but the test's own,
// as they would on a machine out of memory.

namespace {

std::atomic<int64_t> live{0};
std::atomic<int64_t> peak{0};
std::atomic<bool> failOnOtherThreads{false};
std::thread::id testThread;

// Every block starts with its size; the header keeps the alignment new promises.
constexpr size_t kHeader = alignof(std::max_align_t);

void* Allocate(size_t size)
{
    if (failOnOtherThreads && std::this_thread::get_id() != testThread)
        throw std::bad_alloc();
    auto* block = static_cast<char*>(std::malloc(size + kHeader));
    if (!block)
        throw std::bad_alloc();
    *reinterpret_cast<size_t*>(block) = size;
    const int64_t now = live += static_cast<int64_t>(size);
    for (int64_t seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
    return block + kHeader;
}

void Release(void* data)
{
    if (!data)
        return;
    char* block = static_cast<char*>(data) - kHeader;
    live -= static_cast<int64_t>(*reinterpret_cast<size_t*>(block));
    std::free(block);
}

} // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
// Replaced too, although the library's own would call the ones above: under
// AddressSanitizer they are its own, and their blocks would reach Release()
// without a header.
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& nothrow) noexcept { return operator new(size, nothrow); }
void operator delete(void* data) noexcept { Release(data); }
void operator delete[](void* data) noexcept { Release(data); }
void operator delete(void* data, size_t) noexcept { Release(data); }
void operator delete[](void* data, size_t) noexcept { Release(data); }
void operator delete(void* data, const std::nothrow_t&) noexcept { Release(data); }
void operator delete[](void* data, const std::nothrow_t&) noexcept { Release(data); }

namespace {

namespace fs = std::filesystem;

// The installation's own memory may grow with the entries by this much each,
// on top of a fixed amount for its buffers and threads.
constexpr int64_t kPerEntry = 300;
constexpr int64_t kFixed = 4 << 20;

TEST(InstallMemory, GrowsByAFewHundredBytesPerEntry)
{
#ifdef _WIN32
    // Wine makes files a hundred times slower than Linux; this many still
    // weigh far more than the fixed part.
    constexpr int kEntries = 12000;
#else
    constexpr int kEntries = 50000;
#endif
    TGameFolder game;
    {
        TArchiveBuilder archive(game.Archive());
        for (int index = 0; index < kEntries; ++index)
            archive.File("data/levels/part-" + std::to_string(100000 + index) + ".dat", "");
        archive.Write();
    }
    const int64_t before = live;
    peak = before;

    ExtractInto(game);

    EXPECT_LE(peak - before, kFixed + kPerEntry * kEntries) << (peak - before - kFixed) / kEntries << " bytes per entry";
    EXPECT_TRUE(fs::exists(game.Path("data/levels/part-" + std::to_string(100000 + kEntries - 1) + ".dat")));
}

// A large file rebuilt from its chunks streams through buffers of a fixed size.
TEST(InstallMemory, RebuildingAFileFromItsChunksTakesNoMoreForALargerFile)
{
    TGameFolder game;
    const std::string source = game.Path("../new-pak.bin");
    {
        std::string bytes(24 << 20, '\0');
        uint64_t state = 1;
        for (size_t at = 0; at < bytes.size(); ++at) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            bytes[at] = static_cast<char>('a' + (state >> 59));
        }
        WriteFile(source, bytes);
    }
    game.WriteFile("data/pak.bin", "the old pak");
    const TPacked packed = PackArchive({{"data/pak.bin", source, {}, false, 24 << 20}}, game.Archive());
    fs::remove(source);
    platform::TManifest manifest = packed.Manifest;
    ASSERT_TRUE(manifest.Entries.at(0).Chunked);
    platform::TEntryPlan entry{platform::TEntryWay::Chunks, {}};
    uint64_t offset = manifest.Entries[0].DataOffset();
    for (const platform::TChunk& chunk : platform::ParseChunkList(packed.ChunkLists.begin()->second).Chunks) {
        entry.Chunks.push_back({chunk.Length, chunk.Sha256, false, 0, offset, chunk.CompressedLength});
        offset += chunk.CompressedLength;
    }
    const platform::TPiecePlan plan{entry};

    const int64_t before = live;
    peak = before;
    platform::TZipMaster zip;
    Aim(zip, game);
    zip.ExtractPieces(manifest, plan);
    EXPECT_LE(peak - before, kFixed);
    EXPECT_EQ(fs::file_size(game.Path("data/pak.bin")), 24u << 20);
}

TEST(InstallMemory, RunningOutOnAWorkerThreadFailsTheInstallationWithItsReason)
{
    TGameFolder game;
    TArchiveBuilder(game.Archive()).File("readme.txt", "new readme\n", 0644).File("data/new.dat", Pattern(100000)).Write();
    const TSnapshot before = game.Snapshot();
    testThread = std::this_thread::get_id();

    failOnOtherThreads = true;
    std::string message;
    try {
        ExtractInto(game);
    } catch (const std::exception& error) {
        message = error.what();
    }
    failOnOtherThreads = false;

    EXPECT_EQ(message, "not enough memory to install the update");
    EXPECT_EQ(game.Snapshot(), before);
}

} // namespace
