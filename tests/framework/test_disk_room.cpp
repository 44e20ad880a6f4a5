#include "platform/framework/DiskSpace.h"
#include "platform/framework/Errors.h"
#include "platform/framework/RoomKeepingStream.h"
#include "platform/framework/Stream.h"
#include "tests/support/SmallDisk.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace platform;
using testsupport::TSmallDisk;

namespace {

// How much a row asks for, against what its disk has free.
struct TRoomCase {
    const char* Name;
    int64_t BeyondTheMargin; // bytes asked minus (free - RoomMargin)
    bool AllToCome;
    bool Refused;
    const char* Reason;       // what follows the quoted path, {} for the figures
};

void PrintTo(const TRoomCase& row, std::ostream* out) { *out << row.Name; }

class KeepRoom : public ::testing::TestWithParam<TRoomCase> {};

// Every write of the updater leaves the same margin free and words a refusal alike.
TEST_P(KeepRoom, LeavesTheMarginFree)
{
    const TSmallDisk disk("size=4m");
    if (disk.Path().empty())
        GTEST_SKIP() << disk.Reason();
    const TRoomCase& row = GetParam();
    const int64_t free = static_cast<int64_t>(DiskFree(disk.Path()));
    const int64_t bytes = free - static_cast<int64_t>(RoomMargin) + row.BeyondTheMargin;
    try {
        platform::KeepRoom(disk.Path(), static_cast<uint64_t>(bytes), row.AllToCome);
        EXPECT_FALSE(row.Refused) << "accepted";
    } catch (const EDiskFull& error) {
        EXPECT_TRUE(row.Refused) << error.what();
        EXPECT_EQ(error.Free, free);
        EXPECT_EQ(error.Needed, row.AllToCome ? bytes + static_cast<int64_t>(RoomMargin) : -1);
        const int64_t needed = bytes + static_cast<int64_t>(RoomMargin);
        const std::string need = "needs " + std::to_string((needed + (1 << 20) - 1) >> 20) + " MB, ";
        const std::string figures = (row.AllToCome ? need : "") + std::to_string(free >> 20) + " MB free";
        std::string reason = row.Reason;
        reason.replace(reason.find("{}"), 2, figures);
        EXPECT_EQ(error.what(), "Cannot write to \"" + disk.Path() + "\": " + reason);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, KeepRoom, ::testing::Values(
    TRoomCase{"AllButTheMarginFits", 0, true, false, ""},
    TRoomCase{"OneByteIntoTheMarginIsRefused", 1, true, true, "not enough disk space ({})"},
    TRoomCase{"AWriteOfUnknownEndIsRefusedWithoutANeed", 1, false, true, "not enough disk space ({})"}),
    [](const auto& info) { return info.param.Name; });

// The download's stream refuses a declared length that would eat into the
// margin before its file changes.
TEST(RoomKeepingStream, RefusesASizeIntoTheMarginAndLeavesTheStream)
{
    const TSmallDisk disk("size=4m");
    if (disk.Path().empty())
        GTEST_SKIP() << disk.Reason();
    TMemoryStream memory;
    TRoomKeepingStream stream(memory, disk.Path());
    const int64_t room = static_cast<int64_t>(DiskFree(disk.Path()) - RoomMargin);
    EXPECT_THROW(stream.SetSize(room + 1), EDiskFull);
    EXPECT_EQ(memory.Size(), 0);
    stream.SetSize(room);
    EXPECT_EQ(memory.Size(), room);
}

} // namespace
