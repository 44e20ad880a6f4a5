#include "platform/http/HeadLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform::http;
using namespace std::string_literals;

namespace {

// Heads as curl hands them over, line by line, and what is read from them.
TEST(HeadLinesTest, ReadsStatusLengthEncodingAndLocation)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        int code;
        int64_t contentLength;
        bool chunked;
        std::string location;
        THeadLine last;
    };
    const Case cases[] = {
        {"plain", {"HTTP/1.1 200 OK\r\n", "Content-Length: 12\r\n", "\r\n"}, 200, 12, false, "", THeadLine::End},
        {"names in any case, blanks around values",
         {"HTTP/1.1 302 Found\r\n", "location:   /next \r\n", "TRANSFER-ENCODING: Chunked\r\n"}, 302, -1, true,
         "/next", THeadLine::Field},
        {"identity is no encoding", {"HTTP/1.1 200 OK\r\n", "Transfer-Encoding: identity\r\n"}, 200, -1, false, "",
         THeadLine::Field},
        {"an interim head is forgotten",
         {"HTTP/1.1 100 Continue\r\n", "Location: /old\r\n", "Content-Length: 5\r\n", "\r\n", "HTTP/1.1 204 No\r\n"},
         204, -1, false, "", THeadLine::Status},
        {"a status line with no reason", {"HTTP/1.0 404\r\n"}, 404, -1, false, "", THeadLine::Status},
        {"a line without a colon", {"HTTP/1.1 200 OK\r\n", "garbage\r\n"}, 200, -1, false, "", THeadLine::Field},
        // Found by fuzzing: "050" was read as status 50.
        {"a code with a leading zero is no code",
         {"HTTP/1Locat\275ocat\217\001\000\000\000\366\366\366\366\366\366\366\366 050\r\n"s}, 0, -1, false, "",
         THeadLine::Status},
        {"a code of four digits is no code", {"HTTP/1.1 2000 OK\r\n"}, 0, -1, false, "", THeadLine::Status},
        {"a signed code is no code", {"HTTP/1.1 -20 OK\r\n"}, 0, -1, false, "", THeadLine::Status},
        {"a code run into its reason is no code", {"HTTP/1.1 200OK\r\n"}, 0, -1, false, "", THeadLine::Status},
        {"a length past 64 bits saturates", {"HTTP/1.1 200 OK\r\n", "Content-Length: 99999999999999999999999\r\n"},
         200, INT64_MAX, false, "", THeadLine::Field},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        THead head;
        THeadLine last = THeadLine::End;
        for (const std::string& line : c.lines)
            last = ReadHeadLine(line, 16384, head);
        EXPECT_EQ(head.code, c.code);
        EXPECT_EQ(head.contentLength, c.contentLength);
        EXPECT_EQ(head.chunked, c.chunked);
        EXPECT_EQ(head.location, c.location);
        EXPECT_EQ(last, c.last);
    }
}

TEST(HeadLinesTest, ALineOverTheLimitIsRefusedAndChangesNothing)
{
    THead head;
    ReadHeadLine("HTTP/1.1 200 OK\r\n", 20, head);
    // The line end and surrounding blanks do not count.
    EXPECT_EQ(ReadHeadLine("  Location: /abcdefghi \r\n", 20, head), THeadLine::Field);
    EXPECT_EQ(ReadHeadLine("Location: /abcdefghij\r\n", 20, head), THeadLine::TooLong);
    EXPECT_EQ(head.location, "/abcdefghi");
    EXPECT_EQ(head.statusLine, "HTTP/1.1 200 OK");
}

} // namespace
