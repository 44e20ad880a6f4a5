/*
 * Feeds heads to ReadHeadLine() one line at a time and checks the THead that builds up, along with
 * the kind reported for the last line. The table covers well-formed heads, odd spelling and
 * malformed codes and lengths; a separate test covers the length limit. One THead has to be passed
 * for all lines of a head, since each call adds to what the earlier ones left.
 */
#include "platform/http/HeadLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform::http;
using namespace std::string_literals;

namespace {

// Heads as curl hands them over, line by line, and what is read from them.
struct THeadCase {
    std::string Name;
    std::vector<std::string> Lines;
    int Code;
    int64_t ContentLength;
    bool Chunked;
    std::string Location;
    THeadLine Last;
};

void PrintTo(const THeadCase& row, std::ostream* out) { *out << row.Name; }

class HeadLines : public ::testing::TestWithParam<THeadCase> {};

TEST_P(HeadLines, ReadsStatusLengthEncodingAndLocation)
{
    const THeadCase& row = GetParam();
    THead head;
    // Overwritten by each line, so only the kind of the last one is compared.
    THeadLine last = THeadLine::End;
    for (const std::string& line : row.Lines)
        last = ReadHeadLine(line, 16384, head);
    EXPECT_EQ(head.code, row.Code);
    EXPECT_EQ(head.contentLength, row.ContentLength);
    EXPECT_EQ(head.chunked, row.Chunked);
    EXPECT_EQ(head.location, row.Location);
    EXPECT_EQ(last, row.Last);
}

// A length of -1 stands for none given and a code of 0 for one that could not be read. In
// AnInterimHeadIsForgotten the second status line wipes what followed the first: the length goes
// from 5 back to -1 and the location from "/old" to empty.
INSTANTIATE_TEST_SUITE_P(Heads, HeadLines, ::testing::Values(
    THeadCase{"Plain", {"HTTP/1.1 200 OK\r\n", "Content-Length: 12\r\n", "\r\n"}, 200, 12, false, "", THeadLine::End},
    THeadCase{"NamesInAnyCaseBlanksAroundValues",
              {"HTTP/1.1 302 Found\r\n", "location:   /next \r\n", "TRANSFER-ENCODING: Chunked\r\n"}, 302, -1, true,
              "/next", THeadLine::Field},
    THeadCase{"IdentityIsNoEncoding", {"HTTP/1.1 200 OK\r\n", "Transfer-Encoding: identity\r\n"}, 200, -1, false, "",
              THeadLine::Field},
    THeadCase{"AnInterimHeadIsForgotten",
              {"HTTP/1.1 100 Continue\r\n", "Location: /old\r\n", "Content-Length: 5\r\n", "\r\n",
               "HTTP/1.1 204 No\r\n"},
              204, -1, false, "", THeadLine::Status},
    THeadCase{"AStatusLineWithNoReason", {"HTTP/1.0 404\r\n"}, 404, -1, false, "", THeadLine::Status},
    THeadCase{"ALineWithoutAColon", {"HTTP/1.1 200 OK\r\n", "garbage\r\n"}, 200, -1, false, "", THeadLine::Field},
    // Found by fuzzing: "050" was read as status 50.
    THeadCase{"ACodeWithALeadingZeroIsNoCode",
              {"HTTP/1Locat\275ocat\217\001\000\000\000\366\366\366\366\366\366\366\366 050\r\n"s}, 0, -1, false,
              "", THeadLine::Status},
    THeadCase{"ACodeOfFourDigitsIsNoCode", {"HTTP/1.1 2000 OK\r\n"}, 0, -1, false, "", THeadLine::Status},
    THeadCase{"ASignedCodeIsNoCode", {"HTTP/1.1 -20 OK\r\n"}, 0, -1, false, "", THeadLine::Status},
    THeadCase{"ACodeRunIntoItsReasonIsNoCode", {"HTTP/1.1 200OK\r\n"}, 0, -1, false, "", THeadLine::Status},
    THeadCase{"ALengthPast64BitsSaturates",
              {"HTTP/1.1 200 OK\r\n", "Content-Length: 99999999999999999999999\r\n"}, 200, INT64_MAX, false, "",
              THeadLine::Field}),
    [](const auto& info) { return info.param.Name; });

// With a limit of 20, "Location: /abcdefghi" just fits: 9 characters for the name and colon, 1
// blank and 10 for the value. One more letter makes 21 and is refused.
TEST(HeadLinesTest, ALineOverTheLimitIsRefusedAndChangesNothing)
{
    THead head;
    ReadHeadLine("HTTP/1.1 200 OK\r\n", 20, head);
    // The line end and surrounding blanks do not count.
    EXPECT_EQ(ReadHeadLine("  Location: /abcdefghi \r\n", 20, head), THeadLine::Field);
    EXPECT_EQ(ReadHeadLine("Location: /abcdefghij\r\n", 20, head), THeadLine::TooLong);
    // The refused line left the location of the line before it in place.
    EXPECT_EQ(head.location, "/abcdefghi");
    EXPECT_EQ(head.statusLine, "HTTP/1.1 200 OK");
}

} // namespace
