// Each compression method an entry may use, through the whole installation:
// staged by the workers as the archive arrives, or, behind a local header that
// says a data descriptor follows, once it is complete. Both ways read the data
// with the same code, and word a damaged entry as libzip does.
#include "platform/framework/FileStream.h"
#include "platform/zip/ZipError.h"
#include "tests/install/GameFolder.h"
#include "tests/support/ArchiveBuilder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

using ::testing::HasSubstr;
using namespace std::string_literals;

const std::string Name = "data/levels.dat";
const std::string Data = Pattern(300000);


// Where the record with this signature for the entry starts.
size_t RecordOf(const std::string& archive, const char* signature, size_t nameAt)
{
    for (size_t at = archive.find(signature); at != std::string::npos; at = archive.find(signature, at + 1))
        if (archive.compare(at + nameAt, Name.size(), Name) == 0)
            return at;
    ADD_FAILURE() << Name;
    return 0;
}

// Sets the same 16-bit field of both headers: `localAt` in the local one, `centralAt` in the directory's.
void SetBoth(std::string& archive, size_t localAt, size_t centralAt, uint16_t value)
{
    const char bytes[2] = {static_cast<char>(value & 0xff), static_cast<char>(value >> 8)};
    archive.replace(RecordOf(archive, "PK\3\4", 30) + localAt, 2, bytes, 2);
    archive.replace(RecordOf(archive, "PK\1\2", 46) + centralAt, 2, bytes, 2);
}

// The archive holds the one entry, in the method `add` writes.
template <typename Add> std::string Built(Add add)
{
    TGameFolder scratch;
    TArchiveBuilder archive(scratch.Archive());
    add(archive);
    archive.Write();
    return ReadFile(scratch.Archive());
}

std::string Stored() { return Built([](TArchiveBuilder& a) { a.StoredFile(Name, Data, 0644); }); }
std::string Deflated() { return Built([](TArchiveBuilder& a) { a.File(Name, Data, 0644); }); }
std::string Bzip2() { return Built([](TArchiveBuilder& a) { a.Bzip2File(Name, Data, 0644); }); }

// Overwrites the first bytes of the entry's stored data.
std::string WithData(std::string archive, const std::string& bytes)
{
    const size_t header = RecordOf(archive, "PK\3\4", 30);
    uint16_t extra = 0;
    std::memcpy(&extra, archive.data() + header + 28, 2);
    archive.replace(header + 30 + Name.size() + extra, bytes.size(), bytes);
    return archive;
}

// Both headers give a CRC the data does not have.
std::string OtherCrc(std::string archive)
{
    archive[RecordOf(archive, "PK\3\4", 30) + 14] ^= 1;
    archive[RecordOf(archive, "PK\1\2", 46) + 16] ^= 1;
    return archive;
}

struct TMethodCase {
    const char* Name;
    std::string (*Archive)();
    // Empty for an archive that installs.
    const char* Message;
};

void PrintTo(const TMethodCase& row, std::ostream* out) { *out << row.Name; }

class EntryMethod : public ::testing::TestWithParam<TMethodCase> {};

TEST_P(EntryMethod, InstallsOrIsRefusedAlikeEitherWay)
{
    for (const bool descriptor : {false, true}) {
        for (const TArrival arrival : {TArrival::OnDisk, TArrival::Downloaded}) {
            SCOPED_TRACE(std::string(descriptor ? "with" : "without") + " a data descriptor, " +
                         (arrival == TArrival::OnDisk ? "on disk" : "downloaded"));
            TGameFolder game;
            std::string archive = GetParam().Archive();
            if (descriptor) {
                // The walk stops at this flag; libzip never reads that flag's descriptor.
                uint16_t flags = 0;
                std::memcpy(&flags, archive.data() + RecordOf(archive, "PK\3\4", 30) + 6, 2);
                SetBoth(archive, 6, 8, static_cast<uint16_t>(flags | 0x08));
            }
            if (*GetParam().Message == '\0') {
                InstallArriving(game, archive, arrival);
                EXPECT_EQ(ReadFile(game.Path(Name)), Data);
                continue;
            }
            const TSnapshot before = game.Snapshot();
            EXPECT_THAT([&] { InstallArriving(game, archive, arrival); },
                        ::testing::ThrowsMessage<platform::EZipError>(HasSubstr(GetParam().Message)));
            EXPECT_EQ(game.Snapshot(), before);
            EXPECT_THAT(game.Outside(), ::testing::IsEmpty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, EntryMethod, ::testing::Values(
    TMethodCase{"Stored", Stored, ""},
    TMethodCase{"Deflated", Deflated, ""},
    TMethodCase{"Bzip2", Bzip2, ""},
    TMethodCase{"StoredWithOtherCrc", [] { return OtherCrc(Stored()); }, "entry \"data/levels.dat\": CRC error"},
    TMethodCase{"DeflatedWithOtherCrc", [] { return OtherCrc(Deflated()); }, "entry \"data/levels.dat\": CRC error"},
    // Block type 3, which is none.
    TMethodCase{"DeflatedDamaged", [] { return WithData(Deflated(), "\xff"); },
                "entry \"data/levels.dat\": Zlib error: data error"},
    TMethodCase{"Bzip2WithOtherCrc", [] { return OtherCrc(Bzip2()); }, "entry \"data/levels.dat\": CRC error"},
    // A bzip2 stream starts with "BZh" and a block size.
    TMethodCase{"Bzip2Damaged", [] { return WithData(Bzip2(), "BZh0"); },
                "entry \"data/levels.dat\": Compressed data invalid"},
    // LZMA, which neither system reads.
    TMethodCase{"Lzma", [] { std::string a = Deflated(); SetBoth(a, 8, 10, 14); return a; },
                "entry \"data/levels.dat\": Compression method not supported"},
    TMethodCase{"Encrypted", [] { std::string a = Deflated(); SetBoth(a, 6, 8, 1); return a; },
                "entry \"data/levels.dat\": No password provided"}),
    [](const auto& info) { return info.param.Name; });

// The archive after `prefix`, as a self-extracting one is: every offset the
// directory gives moves with it, as Info-ZIP's "zip -A" adjusts them. The
// archive has no comment, so its end record is its last 22 bytes.
std::string AfterPrefix(const std::string& archive, const std::string& prefix)
{
    const auto number = [&](size_t at, int bytes) {
        uint32_t value = 0;
        std::memcpy(&value, archive.data() + at, bytes);
        return value;
    };
    std::string moved = archive;
    const auto shift = [&](size_t at) {
        const uint32_t value = number(at, 4) + static_cast<uint32_t>(prefix.size());
        std::memcpy(moved.data() + at, &value, 4);
    };
    const size_t end = archive.size() - 22;
    for (size_t record = number(end + 16, 4); record < end;
         record += 46 + number(record + 28, 2) + number(record + 30, 2) + number(record + 32, 2))
        shift(record + 42);
    shift(end + 16);
    return prefix + moved;
}

// The walk finds no local header at the start: every entry is staged once the archive is complete.
TEST(EntryAfterAPrefix, Installs)
{
    for (const TArrival arrival : {TArrival::OnDisk, TArrival::Downloaded}) {
        TGameFolder game;
        InstallArriving(game, AfterPrefix(Deflated(), "#!/bin/sh\nexit 0\n" + std::string(1000, 'x')), arrival);
        EXPECT_EQ(ReadFile(game.Path(Name)), Data);
    }
}

} // namespace
