/*
 * Checks the two steps that turn the spans to fetch into requests: MergeSpans sorts and joins
 * spans that lie close, and SplitRequests deals a list of spans out in groups of limited size.
 * Both are tested as plain functions on tables of rows, without files or a planner. Spans are half
 * open: the end is the first byte no longer included.
 */
#include "platform/delta/PiecePlanner.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

struct TMergeRow {
    const char* Name;
    std::vector<TByteSpan> Spans;
    std::vector<TByteSpan> Merged;
};

void PrintTo(const TMergeRow& row, std::ostream* out) { *out << row.Name; }

class Merge : public ::testing::TestWithParam<TMergeRow> {};

TEST_P(Merge, JoinsSpansThatLieClose)
{
    EXPECT_EQ(MergeSpans(GetParam().Spans), GetParam().Merged);
}

// The rows around kMergeGap pin the limit: a gap of exactly that length is joined, one byte more
// stays apart. In "Inside" the merged end must remain 100 and not fall back to the later span's
// 30. Empty spans must vanish without stretching a neighbour.
INSTANTIATE_TEST_SUITE_P(Spans, Merge, ::testing::Values(
    TMergeRow{"None", {}, {}},
    TMergeRow{"Apart", {{0, 10}, {10 + kMergeGap + 1, 600}}, {{0, 10}, {10 + kMergeGap + 1, 600}}},
    TMergeRow{"GapOfTheRule", {{0, 10}, {10 + kMergeGap, 600}}, {{0, 600}}},
    TMergeRow{"Touching", {{0, 10}, {10, 20}}, {{0, 20}}},
    TMergeRow{"Overlapping", {{0, 100}, {50, 120}}, {{0, 120}}},
    TMergeRow{"Inside", {{0, 100}, {20, 30}}, {{0, 100}}},
    TMergeRow{"OutOfOrder", {{5000, 5100}, {0, 10}, {2000, 2100}}, {{0, 10}, {2000, 2100}, {5000, 5100}}},
    TMergeRow{"EmptyDropped", {{0, 0}, {3000, 3000}, {100, 200}}, {{100, 200}}}),
    [](const auto& info) { return info.param.Name; });

struct TSplitRow {
    const char* Name;
    size_t Spans;
    size_t PerRequest;
    std::vector<size_t> Requests; // spans in each
};

void PrintTo(const TSplitRow& row, std::ostream* out) { *out << row.Name; }

class Split : public ::testing::TestWithParam<TSplitRow> {};

TEST_P(Split, PutsAtMostSoManySpansIntoARequest)
{
    std::vector<TByteSpan> spans;
    // Spans of 10 bytes, 1000 apart, such as 0 to 10 and 1000 to 1010: all differ, so a lost,
    // repeated or misplaced one shows when the requests are joined again.
    for (uint64_t i = 0; i < GetParam().Spans; ++i)
        spans.push_back({i * 1000, i * 1000 + 10});
    const std::vector<std::vector<TByteSpan>> requests = SplitRequests(spans, GetParam().PerRequest);
    std::vector<size_t> sizes;
    std::vector<TByteSpan> joined;
    for (const auto& request : requests) {
        sizes.push_back(request.size());
        joined.insert(joined.end(), request.begin(), request.end());
    }
    EXPECT_EQ(sizes, GetParam().Requests);
    EXPECT_EQ(joined, spans);
}

// No spans give no request at all, not one empty request. A remainder gets a request of its own:
// 250 spans at 100 each make 100, 100 and 50.
INSTANTIATE_TEST_SUITE_P(Spans, Split, ::testing::Values(
    TSplitRow{"None", 0, kRangesPerRequest, {}},
    TSplitRow{"Fewer", 3, kRangesPerRequest, {3}},
    TSplitRow{"Exactly", 200, 100, {100, 100}},
    TSplitRow{"More", 250, 100, {100, 100, 50}},
    TSplitRow{"OneEach", 3, 1, {1, 1, 1}}),
    [](const auto& info) { return info.param.Name; });

} // namespace
