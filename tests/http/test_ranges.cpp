/*
 * Tests GetRanges of the HTTP client: which request it sends for a list of byte spans, which
 * answers it takes and how it fails on the others. Helpers build answers from one patterned body,
 * whole or damaged on purpose, and TestServer serves them; RangesTest::Get passes what arrives to
 * THanded, which checks its order, tracks progress reports and joins the bytes into runs, to be
 * compared with RunsOf for the spans expected. Spans are half-open and the ranges on the wire
 * inclusive, so helpers convert between the two. NginxRanges tries the client against a real
 * nginx.
 */
#include "platform/http/HttpClient.h"
#include "tests/support/Files.h"
#include "tests/support/NginxSite.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace platform;
using namespace testsupport;

namespace {

// A body whose every byte tells where it is, line ends and NULs among them.
std::string Content(size_t size)
{
    std::string content(size, '\0');
    // 7 is odd, so the first term alone repeats only after 256 bytes, and at / 251 shifts it from
    // one stretch to the next. Position 0 gives 0 and position 256 gives 1 (1792 + 1 = 1793, less
    // 7 * 256), so bytes handed on at an offset wrong by 256 show up.
    for (size_t at = 0; at < size; ++at)
        content[at] = static_cast<char>((at * 7 + at / 251) % 256);
    return content;
}

constexpr uint64_t kTotal = 1000;
const std::string kBody = Content(kTotal);
const std::string kBoundary = "00000000000000000001";

std::string Range(uint64_t first, uint64_t last, uint64_t total)
{
    return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total);
}

// A 206 of one part, bytes first to last of kBody, with the length it has.
Answer OnePart(uint64_t first, uint64_t last, uint64_t total = kTotal)
{
    // Bytes 0 to 9 are 10 bytes, hence the + 1. total changes only the header, so a row can
    // announce a wrong one over the right bytes.
    const std::string body = kBody.substr(first, last - first + 1);
    return Answer{"HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nContent-Range: " + Range(first, last, total) +
                      "\r\nETag: \"v1\"\r\nConnection: close\r\n\r\n",
                  body};
}

// A multipart/byteranges body as nginx writes it, of these parts of kBody.
std::string PartsBody(const std::vector<TByteSpan>& parts, uint64_t total = kTotal,
                      const std::string& boundary = kBoundary, const std::string& partHeaders = {})
{
    std::string body;
    // A part is a delimiter, its headers, a blank line and the bytes. partHeaders goes in as it
    // is, so it must end with its own line end. A span {0, 10} becomes "bytes 0-9/1000" and ten
    // bytes.
    for (const TByteSpan& part : parts)
        body += "\r\n--" + boundary + "\r\nContent-Type: application/zip\r\n" + partHeaders +
                "Content-Range: " + Range(part.Start, part.End - 1, total) + "\r\n\r\n" +
                kBody.substr(part.Start, part.Length());
    return body + "\r\n--" + boundary + "--\r\n";
}

Answer Multipart(const std::string& body, const std::string& contentType = "multipart/byteranges; boundary=" + kBoundary,
                 bool withLength = true)
{
    std::string head = "HTTP/1.1 206 Partial Content\r\nContent-Type: " + contentType + "\r\n";
    // Without a length, the end of the body is told only by the closing connection, and the client
    // has to see from the delimiters whether it was cut short.
    if (withLength)
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return Answer{head + "ETag: \"v1\"\r\nConnection: close\r\n\r\n", body};
}

Answer Multipart(const std::vector<TByteSpan>& parts, uint64_t total = kTotal)
{
    return Multipart(PartsBody(parts, total));
}

Answer ChunkedMultipart(const std::vector<TByteSpan>& parts)
{
    const std::string body = PartsBody(parts);
    std::string chunked;
    // Chunks of 100 bytes, with the size in hex ("64" for a full one), the last as short as what
    // is left. The cuts ignore where parts begin and end, so they can fall within headers and
    // delimiters.
    for (size_t at = 0; at < body.size(); at += 100) {
        const std::string chunk = body.substr(at, 100);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", chunk.size());
        chunked += std::string(size) + "\r\n" + chunk + "\r\n";
    }
    // No Content-Length here, since a chunked message must not carry one; the zero chunk ends the
    // body.
    Answer answer = Multipart(chunked + "0\r\n\r\n", "multipart/byteranges; boundary=" + kBoundary, false);
    answer.head.insert(answer.head.find("\r\n") + 2, "Transfer-Encoding: chunked\r\n");
    return answer;
}

Answer InPieces(Answer answer, size_t pieceSize)
{
    answer.pieceSize = pieceSize;
    return answer;
}

// Sends the body up to `length` bytes past the first occurrence of `marker`, then closes.
Answer CutAfter(Answer answer, const std::string& marker, size_t length)
{
    // marker has to occur in the body, as a failed find would make the sum wrap round to a small
    // count. The head is left as it was, so an announced Content-Length is then longer than what
    // arrives.
    answer.sendBodyBytes = answer.body.find(marker) + length;
    return answer;
}

// What GetRanges handed on: runs of adjacent bytes, by offset.
struct THanded {
    std::map<uint64_t, std::string> runs;
    uint64_t next = 0; // each piece must start at or after the end of the one before
    int64_t bytes = 0;
    int64_t lastReport = -1;
    bool reportAhead = true; // every report came before the bytes it counts

    void Take(uint64_t offset, const char* data, size_t count)
    {
        EXPECT_GE(offset, next) << "bytes handed on out of order, or twice";
        next = offset + count;
        bytes += static_cast<int64_t>(count);
        // bytes already counts this piece, so the last OnWork report must have included it: after
        // pieces of 10 and 7 bytes the report has to be 17. One miss keeps the flag false. It
        // means something only where OnWork sets lastReport, as in RangesTest.
        reportAhead = reportAhead && lastReport == bytes;
        // A piece that starts where the last run ends extends it: 0-6 and then 7-9 become one run
        // at 0. Touching parts would merge as well, so the spans compared with RunsOf must lie
        // apart.
        if (!runs.empty() && runs.rbegin()->first + runs.rbegin()->second.size() == offset)
            runs.rbegin()->second.append(data, count);
        else
            runs[offset].assign(data, count);
    }
};

// The runs of kBody these spans hold.
std::map<uint64_t, std::string> RunsOf(const std::vector<TByteSpan>& spans, const std::string& body = kBody)
{
    std::map<uint64_t, std::string> runs;
    for (const TByteSpan& span : spans)
        runs[span.Start] = body.substr(span.Start, span.Length());
    return runs;
}

class RangesTest : public ::testing::Test {
protected:
    RangesTest()
    {
        client.ReadTimeout = 5000;
        // Keeps the latest progress count, which Take compares with the bytes it has been given.
        client.OnWork = [this](TWorkMode, int64_t count) { handed.lastReport = count; };
    }
    std::vector<TByteSpan> Get(const std::vector<TByteSpan>& spans, const std::string& ifRange = "\"v1\"",
                               uint64_t total = kTotal)
    {
        return client.GetRanges(server.BaseUrl() + "/a.zip", spans, ifRange, total,
                                [this](uint64_t offset, const char* data, size_t count) {
                                    handed.Take(offset, data, count);
                                });
    }

    TestServer server;
    THttpClient client;
    THanded handed;
};

// The request carries the usual three lines, then Range and If-Range only.
struct TRequestCase {
    std::string Name;
    std::vector<TByteSpan> Spans;
    std::string IfRange;
    std::string Lines; // after the usual ones
};

void PrintTo(const TRequestCase& row, std::ostream* out) { *out << row.Name; }

class RangesRequest : public RangesTest, public ::testing::WithParamInterface<TRequestCase> {};

TEST_P(RangesRequest, IsExactlyTheUsualLinesAndTheRanges)
{
    const TRequestCase& row = GetParam();
    // One part holding the first span is a valid answer to each of these requests, so Get returns
    // and the recorded request can be checked.
    server.Serve("/a.zip", OnePart(row.Spans[0].Start, row.Spans[0].End - 1));
    Get(row.Spans, row.IfRange);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0], "GET /a.zip HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                                        "\r\nAccept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy "
                                        "Library)\r\n" + row.Lines + "\r\n");
}

// A span {999, 1000} is written 999-999. Adjacent spans stay two ranges and are not merged, and an
// empty validator leaves the If-Range line out.
INSTANTIATE_TEST_SUITE_P(Requests, RangesRequest, ::testing::Values(
    TRequestCase{"SeveralSpansWithAnETag", {{0, 100}, {200, 300}, {999, 1000}}, "\"v1\"",
                 "Range: bytes=0-99,200-299,999-999\r\nIf-Range: \"v1\"\r\n"},
    TRequestCase{"OneSpanWithADate", {{5, 6}}, "Tue, 15 Dec 2026 10:00:00 GMT",
                 "Range: bytes=5-5\r\nIf-Range: Tue, 15 Dec 2026 10:00:00 GMT\r\n"},
    TRequestCase{"AdjacentSpansWithoutAValidator", {{0, 10}, {10, 20}}, "", "Range: bytes=0-9,10-19\r\n"}),
    [](const auto& info) { return info.param.Name; });

// Every answer that holds parts of the spans asked for hands them on, at their offsets.
struct TTakenCase {
    std::string Name;
    Answer Reply;
    std::vector<TByteSpan> Spans;
    std::vector<TByteSpan> Parts; // what arrives
};

void PrintTo(const TTakenCase& row, std::ostream* out) { *out << row.Name; }

class RangesTaken : public RangesTest, public ::testing::WithParamInterface<TTakenCase> {};

TEST_P(RangesTaken, HandsEachPartOnAtItsOffset)
{
    const TTakenCase& row = GetParam();
    server.Serve("/a.zip", row.Reply);
    bool ended = false;
    client.OnWorkEnd = [&](TWorkMode) { ended = true; };
    EXPECT_EQ(Get(row.Spans), row.Parts);
    EXPECT_EQ(handed.runs, RunsOf(row.Parts));
    EXPECT_TRUE(handed.reportAhead);
    EXPECT_TRUE(ended);
    EXPECT_EQ(client.Response().ResponseCode, 206);
    EXPECT_EQ(client.Response().ETag, "\"v1\"");
}

const std::vector<TByteSpan> kThree{{0, 10}, {500, 600}, {990, 1000}};

// The server may send less than was asked for: one span of three, or bytes 2-4 of the span 0-9.
// That is no failure, and the caller learns from the returned list what it got.
INSTANTIATE_TEST_SUITE_P(Answers, RangesTaken, ::testing::Values(
    TTakenCase{"OnePartForOneSpan", OnePart(100, 199), {{100, 200}}, {{100, 200}}},
    TTakenCase{"MultipartForThreeSpans", Multipart(kThree), kThree, kThree},
    TTakenCase{"MultipartInSmallPieces", InPieces(Multipart(kThree), 7), kThree, kThree},
    TTakenCase{"MultipartChunked", ChunkedMultipart(kThree), kThree, kThree},
    TTakenCase{"MultipartWithoutALength", Multipart(PartsBody(kThree), "multipart/byteranges; boundary=" + kBoundary,
                                                    false), kThree, kThree},
    TTakenCase{"MultipartWithAQuotedBoundary", Multipart(PartsBody(kThree), "multipart/byteranges; boundary=\"" +
                                                    kBoundary + "\""), kThree, kThree},
    TTakenCase{"FewerPartsThanSpans", Multipart({{0, 10}, {990, 1000}}), kThree, {{0, 10}, {990, 1000}}},
    TTakenCase{"OnePartForSeveralSpans", OnePart(500, 599), kThree, {{500, 600}}},
    TTakenCase{"APartSmallerThanItsSpan", Multipart({{2, 5}, {550, 551}}), kThree, {{2, 5}, {550, 551}}},
    TTakenCase{"MoreAfterTheOnePartWithoutALength", [] { Answer more = OnePart(0, 9);
                   // Twenty characters are the whole line "Content-Length: 10" with its line end.
                   // With no length left, only Content-Range tells that ten bytes belong to the
                   // part; the 100000 bytes after them must not be handed on.
                   more.head.erase(more.head.find("Content-Length: 10\r\n"), 20); more.body += std::string(100000, 'x');
                   return more; }(), {{0, 10}}, {{0, 10}}}),
    [](const auto& info) { return info.param.Name; });

// An answer that does not hold what was asked for fails, with a kind the
// caller steps down on, after handing on only what lay within the spans.
struct TRefusedCase {
    std::string Name;
    Answer Reply;
    std::vector<TByteSpan> Spans;
    THttpFailure Kind;
    // The status of an answer refused for its status, 0 when it was a 206 whose content was wrong
    // or cut short.
    int Status;
    std::string Message;          // empty: any
    std::vector<TByteSpan> Handed; // what was handed on before the failure
};

void PrintTo(const TRefusedCase& row, std::ostream* out) { *out << row.Name; }

class RangesRefused : public RangesTest, public ::testing::WithParamInterface<TRefusedCase> {};

TEST_P(RangesRefused, FailsAndHandsOnOnlyWhatWasAskedFor)
{
    const TRefusedCase& row = GetParam();
    server.Serve("/a.zip", row.Reply);
    try {
        Get(row.Spans);
        // Needed because without an exception the catch block is passed over and its checks do not
        // run.
        ADD_FAILURE() << "no failure";
    } catch (const EHttpError& error) {
        // The kinds differ by what went wrong: a 404 is hfStatus, a connection closed early
        // hfCutShort, and a 200, 204 or 416 or a 206 with the wrong content hfRangesRefused.
        EXPECT_EQ(error.Kind, row.Kind) << error.what();
        EXPECT_EQ(error.Status, row.Status);
        if (!row.Message.empty()) {
            EXPECT_EQ(error.what(), row.Message);
        }
    }
    // Bytes handed on before the failure stay with the caller, so they too must be right and
    // within the spans.
    EXPECT_EQ(handed.runs, RunsOf(row.Handed));
}

const auto kRefused = THttpFailure::hfRangesRefused;
const std::string kInvalid = "Invalid answer to a request for ranges: ";

// Each part is checked before its bytes are handed on: in APartOutsideTheSpans 0-9 goes through
// and 700-709 ends the reading. Parts must come in order, so 0-9 after 500-599 is refused though
// both were asked for. A part may not reach over a gap: 0-39 holds both spans, 0-9 and 30-39, but
// also bytes 10 to 29, which were not wanted. ClosedBeforeTheClosingDelimiter has every byte and
// still fails, as with no length only the closing delimiter proves the end.
INSTANTIATE_TEST_SUITE_P(Answers, RangesRefused, ::testing::Values(
    TRefusedCase{"TheWholeBody", Ok(kBody), kThree, kRefused, 200, "A request for ranges answered with HTTP/1.1 200 OK",
                 {}},
    TRefusedCase{"NotSatisfiable", Status(416, "Range Not Satisfiable"), kThree, kRefused, 416,
                 "HTTP/1.1 416 Range Not Satisfiable", {}},
    TRefusedCase{"NoContent", Status(204, "No Content"), kThree, kRefused, 204, "", {}},
    TRefusedCase{"NotFound", Status(404, "Not Found"), kThree, THttpFailure::hfStatus, 404, "", {}},
    TRefusedCase{"NoContentRange", [] { Answer none = OnePart(0, 9);
                     // Cuts the Content-Range line out together with its line end: from the
                     // header's name up to the start of the ETag line, 2 past the line end found.
                     none.head.erase(none.head.find("Content-Range"), none.head.find("\r\nETag") + 2 -
                                     none.head.find("Content-Range")); return none; }(), {{0, 10}}, kRefused, 0,
                 kInvalid + "no valid Content-Range", {}},
    TRefusedCase{"OnePartOutsideTheSpans", OnePart(20, 29), {{0, 10}, {30, 40}}, kRefused, 0,
                 kInvalid + "bytes 20-29, which were not asked for", {}},
    TRefusedCase{"OnePartAcrossTwoSpans", OnePart(0, 39), {{0, 10}, {30, 40}}, kRefused, 0, "", {}},
    TRefusedCase{"OnePartPastItsSpan", OnePart(5, 14), {{0, 10}}, kRefused, 0, "", {}},
    TRefusedCase{"OnePartOfAnotherTotal", OnePart(0, 9, 999), {{0, 10}}, kRefused, 0,
                 kInvalid + "a body of 999 bytes, not 1000", {}},
    TRefusedCase{"OnePartOfAnotherLength", [] { Answer longer = OnePart(0, 9);
                     // The first "10" before a line end is the Content-Length. The body grows by
                     // one byte to match, so the length is true and disagrees only with the ten
                     // bytes of the range.
                     longer.head.replace(longer.head.find("10\r\n"), 4, "11\r\n"); longer.body += "x"; return longer; }(),
                 {{0, 10}}, kRefused, 0, kInvalid + "a Content-Length of 11 for a part of 10 bytes", {}},
    TRefusedCase{"APartOutsideTheSpans", Multipart({{0, 10}, {700, 710}}), kThree, kRefused, 0,
                 kInvalid + "bytes 700-709, which were not asked for", {{0, 10}}},
    TRefusedCase{"PartsOutOfOrder", Multipart({{500, 600}, {0, 10}}), kThree, kRefused, 0,
                 kInvalid + "bytes 0-9 after a later part", {{500, 600}}},
    TRefusedCase{"APartTwice", Multipart({{0, 10}, {0, 10}}), kThree, kRefused, 0, "", {{0, 10}}},
    TRefusedCase{"PartsOfAnotherTotal", Multipart(kThree, 2000), kThree, kRefused, 0,
                 kInvalid + "a body of 2000 bytes, not 1000", {}},
    TRefusedCase{"ABoundaryOtherThanTheBodys", Multipart(PartsBody(kThree), "multipart/byteranges; boundary=X"),
                 kThree, kRefused, 0, "Invalid multipart answer: no delimiter where one belongs", {}},
    TRefusedCase{"ABoundaryTooLong", Multipart(PartsBody(kThree, kTotal, std::string(71, 'b')),
                                               "multipart/byteranges; boundary=" + std::string(71, 'b')),
                 kThree, kRefused, 0, "", {}},
    TRefusedCase{"MultipartWithoutABoundary", Multipart(PartsBody(kThree), "multipart/byteranges"), kThree, kRefused,
                 0, kInvalid + "no valid boundary in \"multipart/byteranges\"", {}},
    TRefusedCase{"APartHeaderTooLong", Multipart(PartsBody(kThree, kTotal, kBoundary,
                                                           "X-Padding: " + std::string(17000, 'p') + "\r\n")),
                 kThree, kRefused, 0, "Invalid multipart answer: a part's header block longer than 16384 bytes", {}},
    TRefusedCase{"APartLongerThanItsRange", [] { std::string body = PartsBody(kThree);
                     // Searching from 10 passes over the delimiter that opens the body, so the x
                     // lands right after the tenth byte of the first part, whose bytes are handed
                     // on before the error.
                     body.insert(body.find("\r\n--", 10), "x"); return Multipart(body); }(), kThree, kRefused, 0,
                 "Invalid multipart answer: no delimiter where one belongs", {{0, 10}}},
    TRefusedCase{"CutShortInOnePart", [] { Answer cut = OnePart(100, 199); cut.sendBodyBytes = 40; return cut; }(),
                 {{100, 200}}, THttpFailure::hfCutShort, 0, "", {{100, 140}}},
    TRefusedCase{"CutShortInAPart", CutAfter(Multipart(kThree), kBody.substr(500, 100), 30), kThree,
                 THttpFailure::hfCutShort, 0, "", {{0, 10}, {500, 530}}},
    TRefusedCase{"CutShortInAPartWithoutALength",
                 CutAfter(Multipart(PartsBody(kThree), "multipart/byteranges; boundary=" + kBoundary, false),
                          kBody.substr(500, 100), 30),
                 kThree, THttpFailure::hfCutShort, 0, "transfer closed before the last part was complete",
                 {{0, 10}, {500, 530}}},
    TRefusedCase{"ClosedBeforeTheClosingDelimiter",
                 CutAfter(Multipart(PartsBody(kThree), "multipart/byteranges; boundary=" + kBoundary, false),
                          kBody.substr(990, 10), 10),
                 kThree, THttpFailure::hfCutShort, 0, "transfer closed before the last part was complete", kThree}),
    [](const auto& info) { return info.param.Name; });

// A 200 to a ranged request is the whole body, which may be far larger than
// the ranges: its head ends the request, and the client reads no more than
// what the connection had buffered by then.
TEST_F(RangesTest, AWholeBodyIsStoppedAtItsHead)
{
    constexpr size_t kPiece = 64 * 1024, kPieces = 16 * 1024; // 1 GiB
    Answer whole = Ok(std::string(kPiece, 'w'));
    // Announces 64 KiB * 16384 = 1073741824 bytes in place of 65536, while the string in memory
    // stays one piece.
    whole.head.replace(whole.head.find(std::to_string(kPiece)), std::to_string(kPiece).size(),
                       std::to_string(kPiece * kPieces));
    whole.repeat = kPieces;
    whole.pieceSize = kPiece;
    server.Serve("/a.zip", whole);
    try {
        Get(kThree);
        ADD_FAILURE() << "no failure";
    } catch (const EHttpError& error) {
        EXPECT_EQ(error.Kind, THttpFailure::hfRangesRefused) << error.what();
    }
    // A sixteenth of what was announced, which leaves room for what the sockets buffer before the
    // server sees the connection closed.
    EXPECT_LT(server.BodyBytesSent(), size_t{64} << 20);
    EXPECT_EQ(handed.bytes, 0);
}

TEST_F(RangesTest, ARedirectIsFollowedWithTheSameRanges)
{
    client.HandleRedirects = true;
    server.Serve("/old.zip", Redirect(302, "/a.zip"));
    server.Serve("/a.zip", Multipart(kThree));
    EXPECT_EQ(client.GetRanges(server.BaseUrl() + "/old.zip", kThree, "\"v1\"", kTotal,
                               [this](uint64_t offset, const char* data, size_t count) {
                                   handed.Take(offset, data, count);
                               }),
              kThree);
    EXPECT_EQ(handed.runs, RunsOf(kThree));
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The redirect's target has to be asked for the same ranges under the same validator; a
    // request without them would ask for the whole file.
    for (const std::string& request : requests)
        EXPECT_NE(request.find("\r\nRange: bytes=0-9,500-599,990-999\r\nIf-Range: \"v1\"\r\n"), std::string::npos)
            << request;
}

// Spans the request could not be written for are the caller's mistake.
struct TBadSpansCase {
    std::string Name;
    std::vector<TByteSpan> Spans;
};

void PrintTo(const TBadSpansCase& row, std::ostream* out) { *out << row.Name; }

class RangesBadSpans : public RangesTest, public ::testing::WithParamInterface<TBadSpansCase> {};

TEST_P(RangesBadSpans, AreRefusedBeforeARequest)
{
    // A std::invalid_argument, not an EHttpError, so a wrong call can be told from a server's
    // failure.
    EXPECT_THROW(Get(GetParam().Spans), std::invalid_argument);
    EXPECT_TRUE(server.Requests().empty());
}

// A span may end at the total, as {990, 1000} in kThree does, but {990, 1001} ends one byte past
// it.
INSTANTIATE_TEST_SUITE_P(Spans, RangesBadSpans, ::testing::Values(
    TBadSpansCase{"None", {}},
    TBadSpansCase{"AnEmptySpan", {{0, 10}, {20, 20}}},
    TBadSpansCase{"Unsorted", {{20, 30}, {0, 10}}},
    TBadSpansCase{"Overlapping", {{0, 10}, {5, 15}}},
    TBadSpansCase{"PastTheTotal", {{990, 1001}}}),
    [](const auto& info) { return info.param.Name; });

// Real ranges from nginx, with its validators, and its max_ranges settings:
// with 1 it answers several ranges with the whole body, with 0 it ignores
// Range altogether; both are stopped at the head.
enum class TValidator { ETag, LastModified, Stale, None };

struct TNginxCase {
    std::string Name;
    std::string ServerLines;
    std::vector<TByteSpan> Spans;
    TValidator IfRange;
    int64_t TotalOver; // the total the client expects, past the file's own
    bool Taken;
    int Status;        // when refused
};

void PrintTo(const TNginxCase& row, std::ostream* out) { *out << row.Name; }

class NginxRanges : public ::testing::TestWithParam<TNginxCase> {
protected:
    void SetUp() override
    {
        if (!NginxSite::Available())
            GTEST_SKIP() << "nginx is not installed";
        std::filesystem::create_directories(folder.Path("site/kalmoor"));
        std::ofstream(folder.Path("site/kalmoor/Kalmoor-Update.zip"), std::ios::binary) << kFile;
    }

    static constexpr uint64_t kSize = 1 << 20;
    const std::string kFile = Content(kSize);
    TScratchFolder folder;
};

TEST_P(NginxRanges, AreTakenOrRefusedAtTheHead)
{
    const TNginxCase& row = GetParam();
    const NginxSite site(folder.Path("site"), {}, row.ServerLines);
    const std::string url = site.BaseUrl() + "/kalmoor/Kalmoor-Update.zip";
    THttpClient client;
    client.ReadTimeout = 10000;
    // The validators, as the file's whole answer gives them.
    ASSERT_EQ(client.Get(url), kFile);
    std::string ifRange = client.Response().ETag;
    ASSERT_FALSE(ifRange.empty());
    ASSERT_NE(ifRange.rfind("W/", 0), 0u) << "a weak ETag is no If-Range";
    // The ETag rows keep what was read above. The stale one is well-formed but does not match the
    // file, so nginx answers with the whole body; an empty one sends no If-Range at all.
    if (row.IfRange == TValidator::LastModified)
        ifRange = client.Response().LastModified;
    else if (row.IfRange == TValidator::Stale)
        ifRange = "\"0-0\"";
    else if (row.IfRange == TValidator::None)
        ifRange.clear();

    // No OnWork is set on this client, so reportAhead turns false with the first piece and is left
    // unchecked.
    THanded handed;
    try {
        const std::vector<TByteSpan> parts =
            client.GetRanges(url, row.Spans, ifRange, kSize + row.TotalOver,
                             [&](uint64_t offset, const char* data, size_t count) { handed.Take(offset, data, count); });
        EXPECT_TRUE(row.Taken);
        EXPECT_EQ(parts, row.Spans);
        EXPECT_EQ(handed.runs, RunsOf(row.Spans, kFile));
    } catch (const EHttpError& error) {
        EXPECT_FALSE(row.Taken) << error.what();
        EXPECT_EQ(error.Kind, THttpFailure::hfRangesRefused) << error.what();
        EXPECT_EQ(error.Status, row.Status);
        // This holds for AnotherTotal too, whose answer is a 206: the wrong total is noticed in
        // the first part's header, before its bytes.
        EXPECT_EQ(handed.bytes, 0);
    }
}

const std::vector<TByteSpan> kScattered{{0, 100}, {65536, 200000}, {(1 << 20) - 10, 1 << 20}};

// AllPastTheEnd needs its 1000 extra bytes: the span 1048586 to 1048596 lies past the file's
// 1048576 but within the expected 1049576, so the client sends the request and nginx says 416;
// with the true total the client would throw std::invalid_argument. AnotherTotal asks for bytes
// the file has, gets a 206 and is refused for its total, hence status 0.
INSTANTIATE_TEST_SUITE_P(Sites, NginxRanges, ::testing::Values(
    TNginxCase{"SeveralWithTheETag", "", kScattered, TValidator::ETag, 0, true, 0},
    TNginxCase{"SeveralWithTheDate", "", kScattered, TValidator::LastModified, 0, true, 0},
    TNginxCase{"SeveralWithoutAValidator", "", kScattered, TValidator::None, 0, true, 0},
    TNginxCase{"OneWithTheETag", "", {{4096, 8192}}, TValidator::ETag, 0, true, 0},
    TNginxCase{"AStaleETag", "", kScattered, TValidator::Stale, 0, false, 200},
    TNginxCase{"AnotherTotal", "", kScattered, TValidator::ETag, 1000, false, 0},
    TNginxCase{"AllPastTheEnd", "", {{(1 << 20) + 10, (1 << 20) + 20}}, TValidator::ETag, 1000, false, 416},
    TNginxCase{"MaxRangesOneSeveral", "max_ranges 1;", kScattered, TValidator::ETag, 0, false, 200},
    TNginxCase{"MaxRangesOneOne", "max_ranges 1;", {{4096, 8192}}, TValidator::ETag, 0, true, 0},
    TNginxCase{"MaxRangesZero", "max_ranges 0;", {{4096, 8192}}, TValidator::ETag, 0, false, 200}),
    [](const auto& info) { return info.param.Name; });

} // namespace
