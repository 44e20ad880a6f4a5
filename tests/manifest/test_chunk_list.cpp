/*
 * Cuts seeded random bytes into chunks, groups them, and checks a chunk list's written form by
 * reading it back whole, reading it group by group, and damaging it. ChunksOf() supplies both
 * halves: the chunker tests look at its cuts directly, while ChunkListTest turns them into a list
 * and then into bytes. Damage is expected to surface as EManifestError.
 */
#include "platform/manifest/ChunkList.h"
#include "platform/manifest/Chunker.h"
#include "platform/manifest/Manifest.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

using namespace platform;

namespace {

std::string RandomBytes(size_t count, unsigned seed)
{
    // mt19937_64 yields the same sequence for a seed on every platform, so the cuts and counts
    // tested below don't vary between runs.
    std::mt19937_64 random(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

std::vector<TChunk> ChunksOf(const std::string& bytes)
{
    std::vector<TChunk> chunks;
    // ChunkLength() is given all the bytes left and picks the next cut; it must return more than
    // 0, or this loop would not end.
    for (size_t at = 0; at < bytes.size();) {
        const size_t length = ChunkLength(reinterpret_cast<const unsigned char*>(bytes.data()) + at, bytes.size() - at);
        // A compressed length as a deflater could make it.
        chunks.push_back({static_cast<uint32_t>(length), static_cast<uint32_t>(length / 2 + 7),
                          Sha256Of(bytes.data() + at, length)});
        at += length;
    }
    return chunks;
}

bool operator==(const TChunk& a, const TChunk& b)
{
    return a.Length == b.Length && a.CompressedLength == b.CompressedLength && a.Sha256 == b.Sha256;
}

TEST(Chunker, KeepsTheDocumentedGearTable)
{
    // splitmix64 from "Kalmoor1": its first outputs, pinned because every archive's chunks depend on them.
    uint64_t state = 0x4b616c6d6f6f7231 + 0x9e3779b97f4a7c15;
    // splitmix64 adds its increment before mixing, so the state above already belongs to output 0.
    // Only that entry is pinned by value; the set shows that there are 256 distinct ones.
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    EXPECT_EQ(GearTable()[0], z ^ (z >> 31));
    EXPECT_EQ(std::set<uint64_t>(GearTable().begin(), GearTable().end()).size(), 256u);
}

TEST(Chunker, ChunksStayWithinTheirBounds)
{
    const std::vector<TChunk> chunks = ChunksOf(RandomBytes(8 << 20, 1));
    uint64_t total = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_LE(chunks[i].Length, kMaxChunk);
        // The last chunk ends where the data does, so it alone may fall below kMinChunk.
        if (i + 1 < chunks.size()) {
            EXPECT_GE(chunks[i].Length, kMinChunk);
        }
        total += chunks[i].Length;
    }
    EXPECT_EQ(total, 8u << 20);
    // About 19 KiB on average on random bytes.
    EXPECT_GT(chunks.size(), (8u << 20) / (26u << 10));
    // 8 MiB over 26 KiB and over 14 KiB gives 315 and 585, so 316 to 584 chunks pass.
    EXPECT_LT(chunks.size(), (8u << 20) / (14u << 10));
}

TEST(Chunker, BytesInsertedNearTheStartLeaveTheLaterChunksAlone)
{
    const std::string before = RandomBytes(4 << 20, 2);
    std::string after = before;
    after.insert(300 << 10, RandomBytes(100 << 10, 3));
    std::set<TSha256> old;
    for (const TChunk& chunk : ChunksOf(before))
        old.insert(chunk.Sha256);
    uint64_t newBytes = 0;
    for (const TChunk& chunk : ChunksOf(after))
        if (!old.count(chunk.Sha256))
            newBytes += chunk.Length;
    // The inserted bytes and a chunk or two on each side of them.
    EXPECT_GE(newBytes, 100u << 10);
    EXPECT_LT(newBytes, (100u << 10) + 4 * kMaxChunk);
    // Groups line up again too: most are found whole.
    std::set<TSha256> oldGroups;
    for (const TChunkGroup& group : GroupChunks(ChunksOf(before)))
        oldGroups.insert(group.Content);
    const std::vector<TChunkGroup> groups = GroupChunks(ChunksOf(after));
    size_t found = 0;
    for (const TChunkGroup& group : groups)
        found += oldGroups.count(group.Content);
    // At most three groups may be new, however many there are.
    EXPECT_GE(found + 3, groups.size());
}

class ChunkListTest : public ::testing::Test {
protected:
    // Members are initialized in declaration order, and each is made from the one before;
    // reordering them would read one not yet built.
    const std::vector<TChunk> chunks = ChunksOf(RandomBytes(6 << 20, 4));
    const TChunkList list = MakeChunkList(chunks);
    const std::string bytes = WriteChunkList(list);
};

TEST_F(ChunkListTest, ReadsBackWhatWasWritten)
{
    ASSERT_GT(list.Head.Groups.size(), 1u);
    const TChunkList read = ParseChunkList(bytes);
    EXPECT_EQ(read.Head.Size, 6u << 20);
    ASSERT_EQ(read.Chunks.size(), chunks.size());
    for (size_t i = 0; i < chunks.size(); ++i)
        EXPECT_TRUE(read.Chunks[i] == chunks[i]) << i;
}

TEST_F(ChunkListTest, TheHeadAloneGivesEachGroupsRecords)
{
    const TChunkListHead head = ParseChunkListHead(bytes.substr(0, list.Head.Length()));
    std::vector<TChunk> read;
    // RecordsOffset() counts from the start of the whole list, not from the end of the head.
    for (size_t g = 0; g < head.Groups.size(); ++g) {
        const std::vector<TChunk> group =
            ParseChunkGroup(head, g, std::string_view(bytes).substr(head.RecordsOffset(g), head.RecordsLength(g)));
        read.insert(read.end(), group.begin(), group.end());
    }
    ASSERT_EQ(read.size(), chunks.size());
    for (size_t i = 0; i < chunks.size(); ++i)
        EXPECT_TRUE(read[i] == chunks[i]) << i;
}

TEST_F(ChunkListTest, EveryTruncationIsRefused)
{
    for (size_t length = 0; length < bytes.size(); length += length < list.Head.Length() ? 1 : 7)
        EXPECT_THROW(ParseChunkList(bytes.substr(0, length)), EManifestError) << length;
    EXPECT_THROW(ParseChunkList(bytes + '\0'), EManifestError);
}

TEST_F(ChunkListTest, EveryChangedByteIsRefused)
{
    for (size_t at = 0; at < bytes.size(); ++at) {
        std::string spoilt = bytes;
        spoilt[at] ^= 0x01;
        EXPECT_THROW(ParseChunkList(spoilt), EManifestError) << at;
    }
}

TEST_F(ChunkListTest, AGroupsRecordsFromAnotherGroupAreRefused)
{
    const TChunkListHead& head = list.Head;
    // Starts at group 1's records but takes group 0's length, so the size alone doesn't give the
    // swap away. This needs a list of two groups or more.
    const std::string_view other = std::string_view(bytes).substr(head.RecordsOffset(1), head.RecordsLength(0));
    EXPECT_THROW(ParseChunkGroup(head, 0, other), EManifestError);
}

} // namespace
