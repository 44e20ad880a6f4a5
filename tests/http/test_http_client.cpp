#include "platform/framework/FileStream.h"
#include "platform/http/HttpClient.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"
#include "tests/support/TestServer.h"
#include "tests/support/Environment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace platform;
using namespace testsupport;

namespace {

// The request is compared as a whole, so an added header, another order or another spelling makes
// the test fail.
std::string ExpectedRequest(const std::string& target, int port)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nAccept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n";
}

// A stream that records, at every work report, how much had been written.
class WatchedStream : public TMemoryStream {
public:
    // The count comes from the callback; size and position are the stream's own at that moment,
    // which shows whether the block was written yet.
    struct Report {
        int64_t count, sizeSeen, positionSeen;
    };
    std::vector<Report> reports;
};

// A writer that fails once it has taken a given number of bytes.
class FailingStream : public TMemoryStream {
public:
    explicit FailingStream(size_t limit) : limit_(limit) {}
    void Write(const char* data, size_t count) override
    {
        // The stream's size is compared, not its position, so one that was sized past the limit
        // beforehand refuses its first block. The check comes before the write, so a refused block
        // leaves no part behind.
        if (Size() + static_cast<int64_t>(count) > static_cast<int64_t>(limit_))
            throw EPlatformError("Disk full");
        TMemoryStream::Write(data, count);
    }

private:
    size_t limit_;
};

class HttpClientTest : public ::testing::Test {
protected:
    TestServer server;
    THttpClient client;
    std::string Url(const std::string& target) const { return server.BaseUrl() + target; }
};

TEST_F(HttpClientTest, SendsExactlyTheThreeHeaderLinesAndIgnoresProxySettings)
{
    // A client that heeded these would connect to port 1 instead of the test server, and the
    // request would not arrive. Both spellings are set, as either may be read.
    SetVariable("http_proxy", "http://127.0.0.1:1");
    SetVariable("HTTP_PROXY", "http://127.0.0.1:1");
    server.Serve("/Content/download.php?id=10", Ok("script"));
    const std::string body = client.Get(Url("/Content/download.php?id=10"));
    // Removed before the checks, as a failed ASSERT leaves the test at once and later tests would
    // inherit the settings.
    RemoveVariable("http_proxy");
    RemoveVariable("HTTP_PROXY");

    EXPECT_EQ(body, "script");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0], ExpectedRequest("/Content/download.php?id=10", server.Port()));
}

// The length has to be given, or the string would end at the zero byte after "10". The blank after
// \xff keeps the digits 30 from being read as part of the escape.
const std::string kBinary("10\0\r\n\xff 30", 9);

struct TBodyCase {
    std::string Name;
    Answer Reply;
};

void PrintTo(const TBodyCase& row, std::ostream* out) { *out << row.Name; }

class HttpClientBody : public HttpClientTest, public ::testing::WithParamInterface<TBodyCase> {};

// The same nine bytes come with a length, in chunks, or ended by the closing connection; none of
// the framing may show in the result, and the zero byte may not cut it.
TEST_P(HttpClientBody, ComesByteForByte)
{
    server.Serve("/v", GetParam().Reply);
    EXPECT_EQ(client.Get(Url("/v")), kBinary);
}

INSTANTIATE_TEST_SUITE_P(Framings, HttpClientBody, ::testing::Values(
    TBodyCase{"Length", Ok(kBinary)},
    TBodyCase{"Chunked", Chunked(kBinary)},
    TBodyCase{"Closed", NoLength(kBinary)}),
    [](const auto& info) { return info.param.Name; });

// The server sends the head and the given number of body bytes, then goes quiet, so that the
// client has to wait for the rest.
Answer HeldBack(Answer answer, size_t sentBytes)
{
    answer.stallAfterHead = true;
    answer.stallBodyBytes = sentBytes;
    return answer;
}

Answer Silent()
{
    // With no body bytes due and the head emptied, nothing at all is sent.
    Answer silent = HeldBack(Ok(""), 0);
    silent.head.clear();
    return silent;
}

Answer CutShort()
{
    // The head announces 5000 bytes but only 1000 follow, which the client has to tell from a
    // complete body.
    Answer cut = Ok(std::string(5000, 'z'));
    cut.sendBodyBytes = 1000;
    return cut;
}

// Every failure raises EHttpError, with curl's message or the status line,
// and says what kind it is, so the window can tell the player.
struct TFailureCase {
    std::string Name;
    Answer Reply;
    bool FollowRedirects;
    std::string Message; // empty: any message
    THttpFailure Kind;
    // Stays 0 in rows that fail for another reason than the status, and the test expects the error
    // to carry 0 too.
    int Status = 0;
};

void PrintTo(const TFailureCase& row, std::ostream* out) { *out << row.Name; }

class HttpClientFailure : public HttpClientTest, public ::testing::WithParamInterface<TFailureCase> {};

TEST_P(HttpClientFailure, RaisesAndSaysWhatWentWrong)
{
    const TFailureCase& row = GetParam();
    // Short, so that the rows that stall end after about 300 ms instead of holding up the run.
    client.ReadTimeout = 300;
    client.HandleRedirects = row.FollowRedirects;
    server.Serve("/x", row.Reply);
    try {
        client.Get(Url("/x"));
        ADD_FAILURE() << "no failure";
    } catch (const EHttpError& error) {
        if (!row.Message.empty()) {
            EXPECT_EQ(std::string(error.what()), row.Message);
        }
        EXPECT_EQ(error.Kind, row.Kind) << error.what();
        EXPECT_EQ(error.Status, row.Status);
    }
}

// RedirectLoop points to "/x", the very path the test serves it on, so it never gets anywhere
// else. The file and ftp targets show that a redirect may not lead out of HTTP. A header line of
// 16385 is one more than the longest allowed, which the next test shows to pass. NotModified is a
// failure even with redirects followed.
INSTANTIATE_TEST_SUITE_P(Answers, HttpClientFailure, ::testing::Values(
    TFailureCase{"NotFound", Status(404, "Not Found"), true, "HTTP/1.1 404 Not Found", THttpFailure::hfStatus, 404},
    TFailureCase{"ServerError", Status(500, "Internal Server Error"), true, "HTTP/1.1 500 Internal Server Error",
                 THttpFailure::hfStatus, 500},
    TFailureCase{"Unavailable", Status(503, "Service Unavailable"), true, "HTTP/1.1 503 Service Unavailable",
                 THttpFailure::hfStatus, 503},
    TFailureCase{"NotModified", Status(304, "Not Modified"), true, "HTTP/1.1 304 Not Modified", THttpFailure::hfStatus,
                 304},
    TFailureCase{"RedirectNotFollowed", Redirect(302, "/elsewhere"), false, "HTTP/1.1 302 Found",
                 THttpFailure::hfStatus, 302},
    TFailureCase{"RedirectLoop", Redirect(302, "/x"), true, "", THttpFailure::hfTooManyRedirects},
    TFailureCase{"RedirectToAFile", Redirect(302, "file:///etc/passwd"), true, "", THttpFailure::hfOther},
    TFailureCase{"RedirectToFtp", Redirect(301, "ftp://127.0.0.1/x"), true, "", THttpFailure::hfOther},
    TFailureCase{"BodyCutShort", CutShort(), true, "", THttpFailure::hfCutShort},
    TFailureCase{"ClosedWithoutAnAnswer", [] { Answer hungUp = Ok(""); hungUp.head.clear(); return hungUp; }(), true,
                 "", THttpFailure::hfCutShort},
    TFailureCase{"NoAnswerAtAll", Silent(), true, "Read timed out", THttpFailure::hfStopped},
    TFailureCase{"HeadStalls", [] { Answer head = HeldBack(Ok(""), 0); head.head = "HTTP/1.1 200 OK\r\nContent-Len";
                     return head; }(), true, "Read timed out", THttpFailure::hfStopped},
    TFailureCase{"BodyStalls", HeldBack(Ok(std::string(5000, 'z')), 100), true, "Read timed out",
                 THttpFailure::hfStopped},
    TFailureCase{"HeaderLineTooLong", LongHeaderLine(16385), true, "Max line length exceeded", THttpFailure::hfOther},
    TFailureCase{"HugeHeaderLine", LongHeaderLine(200000), true, "", THttpFailure::hfOther}),
    [](const auto& info) { return info.param.Name; });

TEST_F(HttpClientTest, AcceptsTheLongestAllowedHeaderLine)
{
    server.Serve("/x", LongHeaderLine(16384));
    EXPECT_NO_THROW(client.Get(Url("/x")));
}

TEST_F(HttpClientTest, ConnectionRefusedRaisesAndSaysTheSiteIsUnreachable)
{
    try {
        // Nothing listens on this port, so the connection itself fails and no answer is involved.
        client.Get("http://127.0.0.1:" + std::to_string(UnusedPort()) + "/x");
        ADD_FAILURE() << "no failure";
    } catch (const EHttpError& error) {
        EXPECT_EQ(error.Kind, THttpFailure::hfUnreachable) << error.what();
    }
}

TEST_F(HttpClientTest, FollowsRedirectsWithGetAndKeepsOnlyTheFinalBody)
{
    client.HandleRedirects = true;
    Answer first = Redirect(302, "/second");
    first.body = "discard me";
    // The redirect gets a body of its own, the 10 bytes of "discard me", to show that they are
    // read past and do not end up in front of the archive in the stream.
    first.head = "HTTP/1.1 302 Found\r\nLocation: /second\r\nContent-Length: 10\r\n\r\n";
    server.Serve("/first", first);
    // An absolute address this time, after the relative one in the first redirect; both forms have
    // to be followed.
    server.Serve("/second", Redirect(307, server.BaseUrl() + "/final?x=1"));
    server.Serve("/final?x=1", Ok("the archive"));

    TMemoryStream stream;
    client.Get(Url("/first"), stream);

    EXPECT_EQ(stream.Bytes(), "the archive");
    EXPECT_EQ(server.Targets(), (std::vector<std::string>{"/first", "/second", "/final?x=1"}));
    for (const std::string& request : server.Requests())
        EXPECT_EQ(request.rfind("GET ", 0), 0u);
}

TEST_F(HttpClientTest, GivesUpAfterFifteenRedirects)
{
    client.HandleRedirects = true;
    server.Serve("/loop", Redirect(302, "/loop"));
    EXPECT_THROW(client.Get(Url("/loop")), EHttpError);
    // The first request and 15 followed redirects make 16; the redirect in the last answer is not
    // followed.
    EXPECT_EQ(server.Targets().size(), 16u);
}

// Whatever piece sizes the connection delivers, a report covers at most 32768
// bytes, and comes before its block is written into a stream sized ahead.
struct TDelivery {
    std::string Name;
    size_t PieceSize;
    int PauseMs;
};

void PrintTo(const TDelivery& row, std::ostream* out) { *out << row.Name; }

class HttpClientWork : public HttpClientTest, public ::testing::WithParamInterface<TDelivery> {};

// The server's pieces may be smaller or larger than a block. A piece of 100000 bytes has to be
// split into at least four reports, as none may cover more than 32768.
TEST_P(HttpClientWork, IsReportedBeforeEachBlockIsWritten)
{
    Answer paced = Ok(std::string(1000000, 'a'));
    paced.pieceSize = GetParam().PieceSize;
    paced.pauseMs = GetParam().PauseMs;
    server.Serve("/zip", paced);
    WatchedStream stream;
    client.OnWork = [&](TWorkMode, int64_t count) { stream.reports.push_back({count, stream.Size(), stream.Position()}); };

    client.Get(Url("/zip"), stream);

    ASSERT_FALSE(stream.reports.empty());
    int64_t previous = 0;
    for (const auto& report : stream.reports) {
        // The full size from the first report on: the stream was sized to the declared length
        // before any data came.
        EXPECT_EQ(report.sizeSeen, 1000000);
        // The position has to equal the count of the report before. If the first report says
        // 32768, the position is still 0 then, and 32768 at the second.
        EXPECT_EQ(report.positionSeen, previous) << "reported after writing";
        EXPECT_GT(report.count, previous);
        EXPECT_LE(report.count - previous, 32768);
        previous = report.count;
    }
    EXPECT_EQ(previous, 1000000);
    EXPECT_EQ(stream.Bytes(), std::string(1000000, 'a'));
    EXPECT_EQ(client.Response().ContentLength, 1000000);
}

INSTANTIATE_TEST_SUITE_P(Pieces, HttpClientWork, ::testing::Values(
    TDelivery{"OneBlockEvery3Ms", 32768, 3},
    TDelivery{"OneBlock", 32768, 0},
    TDelivery{"Of7000Bytes", 7000, 0},
    TDelivery{"Of20000Bytes", 20000, 0},
    TDelivery{"Of50000Bytes", 50000, 0},
    TDelivery{"Of100000Bytes", 100000, 0}),
    [](const auto& info) { return info.param.Name; });

TEST_F(HttpClientTest, WorkCountRestartsForEveryRequest)
{
    server.Serve("/a", Ok(std::string(3000, 'a')));
    std::vector<int64_t> counts;
    client.OnWork = [&](TWorkMode, int64_t count) { counts.push_back(count); };
    client.Get(Url("/a"));
    client.Get(Url("/a"));
    ASSERT_GE(counts.size(), 2u);
    EXPECT_EQ(counts.back(), 3000);
    // Each request ends at 3000. A count that ran on would end the second one at 6000, and 3000
    // would turn up only once at most as a final count. Counts before the last are left open,
    // since the body may come in several pieces.
    EXPECT_EQ(std::count(counts.begin(), counts.end(), 3000), 2);
}

TEST_F(HttpClientTest, AWriterThatFailsEndsTheRequestWithItsMessage)
{
    server.Serve("/zip", Ok(std::string(200000, 'a')));
    FailingStream stream(100000);
    try {
        client.Get(Url("/zip"), stream);
        ADD_FAILURE() << "no failure";
    } catch (const EPlatformError& error) {
        // The stream's own exception has to come through the client with its text, not be replaced
        // by a general message about a failed transfer.
        EXPECT_STREQ(error.what(), "Disk full");
    }
}

// The window must stay alive during every network call: while it waits for
// an answer and while data flows. Each row makes the client wait at a point
// where only a dispatched event can show it is alive, however fast the machine:
// the server holding back the answer or the rest of the body, or a slow disk
// taking every block in turn.
struct TDispatchCase {
    std::string Name;
    Answer Reply;
    // A timer tick must come while the body's bytes taken so far lie in this range.
    int64_t From, To;
    // Each block written to the stream takes this long, as on a slow disk.
    int WriteMs;
    // Whether the request ends with the whole body; else the read timeout ends it.
    bool Completes;
};

void PrintTo(const TDispatchCase& row, std::ostream* out) { *out << row.Name; }

// A stream on a disk that takes its time.
class SlowStream : public TMemoryStream {
public:
    explicit SlowStream(int writeMs) : writeMs_(writeMs) {}
    void Write(const char* data, size_t count) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(writeMs_));
        TMemoryStream::Write(data, count);
    }

private:
    int writeMs_;
};

class HttpClientDispatch : public HttpClientTest, public ::testing::WithParamInterface<TDispatchCase> {};

TEST_P(HttpClientDispatch, ATickComesWhileTheClientWaits)
{
    const TDispatchCase& row = GetParam();
    server.Serve("/x", row.Reply);
    // Ends the rows that stall, yet leaves the 10 ms ticker about a hundred chances to fire before
    // that.
    client.ReadTimeout = 1000;
    int64_t taken = 0;
    // Reports come before the write, so while a slow block is being written this count already
    // includes it.
    client.OnWork = [&](TWorkMode, int64_t count) { taken = count; };
    int ticksInRange = 0;
    QTimer ticker;
    ticker.setInterval(10);
    // Adds 1 for a tick within the row's range and 0 for one outside it, so ticks before or after
    // the wait in question prove nothing.
    QObject::connect(&ticker, &QTimer::timeout, [&] { ticksInRange += taken >= row.From && taken <= row.To; });
    ticker.start();
    SlowStream stream(row.WriteMs);
    try {
        client.Get(Url("/x"), stream);
        // A row whose answer stalls must not get here: Get() returning normally would mean that
        // the timeout did not end it.
        EXPECT_TRUE(row.Completes);
        EXPECT_EQ(stream.Bytes(), row.Reply.body);
    } catch (const EHttpError& error) {
        EXPECT_FALSE(row.Completes) << error.what();
        EXPECT_EQ(error.Kind, THttpFailure::hfStopped) << error.what();
    }
    EXPECT_GT(ticksInRange, 0) << "no event was dispatched while " << taken << " bytes were taken";
}

// The range names the wait. ForTheRestOfTheBody counts only ticks at exactly 524288 bytes, where
// the server stops. ForASlowDisk leaves out 0 and the full 1048576, so a tick has to come between
// blocks; with at most 32768 bytes a block there are at least 32 writes of 20 ms, some 640 ms in
// all.
INSTANTIATE_TEST_SUITE_P(Waits, HttpClientDispatch, ::testing::Values(
    TDispatchCase{"ForTheAnswer", Silent(), 0, 0, 0, false},
    TDispatchCase{"ForTheRestOfTheBody", HeldBack(Ok(std::string(1 << 20, 'h')), 512 * 1024), 512 * 1024, 512 * 1024,
                  0, false},
    TDispatchCase{"ForASlowDisk", Ok(std::string(1 << 20, 'f')), 1, (1 << 20) - 1, 20, true}),
    [](const auto& info) { return info.param.Name; });

} // namespace

namespace {

// Bytes that keep coming, each inside the read time-out, but on average
// too few to ever finish, end the request once a window has passed; a slow
// but real transfer does not end.
struct TSpeedCase {
    std::string Name;
    size_t BodySize;
    size_t PieceSize;
    int PauseMs;
    int WindowMs;
    bool Ends;
};

void PrintTo(const TSpeedCase& row, std::ostream* out) { *out << row.Name; }

class LowSpeed : public HttpClientTest, public ::testing::WithParamInterface<TSpeedCase> {};

TEST_P(LowSpeed, EndsOnlyATransferTooSlowOnAverage)
{
    const TSpeedCase& row = GetParam();
    Answer answer = Ok(std::string(row.BodySize, 't'));
    answer.pieceSize = row.PieceSize;
    answer.pauseMs = row.PauseMs;
    // Far beyond every pause, even on a loaded machine: only the speed may end it.
    client.ReadTimeout = 10000;
    client.LowSpeedLimit = 1024;
    client.LowSpeedTime = row.WindowMs;
    server.Serve("/answer", answer);

    TMemoryStream stream;
    if (!row.Ends) {
        client.Get(Url("/answer"), stream);
        EXPECT_EQ(stream.Bytes(), answer.body);
        return;
    }
    try {
        client.Get(Url("/answer"), stream);
        ADD_FAILURE() << "no failure";
    } catch (const EHttpError& error) {
        EXPECT_EQ(error.what(), "Less than 1024 bytes per second received over " + std::to_string(row.WindowMs) + " ms");
        EXPECT_EQ(error.Kind, THttpFailure::hfStopped);
    }
    EXPECT_GT(client.Response().ResponseCode, 0) << "the head had arrived";
    EXPECT_LT(stream.Position(), static_cast<int64_t>(row.BodySize)) << "the whole answer arrived";
}

INSTANTIATE_TEST_SUITE_P(HttpClient, LowSpeed, ::testing::Values(
    TSpeedCase{"AByteAtATime", 100000, 1, 200, 1500, true},
    // Enough for each window on its own, as a count per window saw it.
    TSpeedCase{"PiecesThatFillEachWindow", 11000, 1100, 1500, 3000, true},
    TSpeedCase{"SlowButReal", 6000, 500, 200, 1500, false}),
    [](const auto& info) { return info.param.Name; });

// A 206 or any other success but "200 OK" is no whole file, when a whole one is asked for.
struct TNotWhole {
    std::string Name;
    int Code;
    std::string Reason;
};

void PrintTo(const TNotWhole& row, std::ostream* out) { *out << row.Name; }

class HttpClientWholeAnswer : public HttpClientTest, public ::testing::WithParamInterface<TNotWhole> {};

TEST_P(HttpClientWholeAnswer, IsOnlyA200WhenOneIsAskedFor)
{
    const TNotWhole& row = GetParam();
    Answer partial = Ok("PK\x03\x04 the second half");
    partial.head = "HTTP/1.1 " + std::to_string(row.Code) + " " + row.Reason + "\r\nContent-Length: " +
                   std::to_string(partial.body.size()) +
                   "\r\nContent-Range: bytes 100-119/120\r\nConnection: close\r\n\r\n";
    server.Serve("/archive", partial);
    TMemoryStream stream;
    try {
        client.Get(Url("/archive"), stream, {.WholeAnswersOnly = true});
        ADD_FAILURE() << "no failure";
    } catch (const EHttpError& error) {
        EXPECT_EQ(error.Kind, THttpFailure::hfStatus);
        EXPECT_EQ(error.Status, row.Code);
    }
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_NO_THROW(client.Get(Url("/archive"), stream));
}

INSTANTIATE_TEST_SUITE_P(Successes, HttpClientWholeAnswer, ::testing::Values(
    TNotWhole{"PartialContent", 206, "Partial Content"},
    TNotWhole{"NonAuthoritativeInformation", 203, "Non-Authoritative Information"}),
    [](const auto& info) { return info.param.Name; });

// Past the limit a body is refused: a declared length at once, an undeclared
// one as soon as it grows past, and never is more than the limit held.
constexpr int64_t kLimit = 64 * 1024;

struct TLimitCase {
    std::string Name;
    Answer Reply;
    bool Refused;
};

void PrintTo(const TLimitCase& row, std::ostream* out) { *out << row.Name; }

// Records the largest size the stream was ever given.
class MeasuredStream : public TMemoryStream {
public:
    int64_t largest = 0;
    void SetSize(int64_t size) override
    {
        // Noted before the call is passed on, so even an attempt to set too large a size is
        // recorded.
        largest = std::max(largest, size);
        TMemoryStream::SetSize(size);
    }
    void Write(const char* data, size_t count) override
    {
        TMemoryStream::Write(data, count);
        // A body without a declared length grows the stream by writes alone, so the size is looked
        // at here as well.
        largest = std::max(largest, Size());
    }
};

class HttpClientLimit : public HttpClientTest, public ::testing::WithParamInterface<TLimitCase> {};

TEST_P(HttpClientLimit, RefusesABodyPastItWithoutHoldingIt)
{
    const TLimitCase& row = GetParam();
    server.Serve("/v", row.Reply);
    MeasuredStream stream;
    try {
        client.Get(Url("/v"), stream, {.MaxContentLength = kLimit});
        EXPECT_FALSE(row.Refused);
        EXPECT_EQ(stream.Bytes(), std::string(kLimit, 'v'));
    } catch (const EHttpError& error) {
        EXPECT_TRUE(row.Refused) << error.what();
        EXPECT_EQ(error.Kind, THttpFailure::hfTooLong);
        EXPECT_STREQ(error.what(), "Answer longer than 65536 bytes");
    }
    EXPECT_LE(stream.largest, kLimit);
}

// The limit itself is still allowed: 65536 bytes pass with or without a declared length, and 65537
// in chunks are refused.
INSTANTIATE_TEST_SUITE_P(Bodies, HttpClientLimit, ::testing::Values(
    TLimitCase{"Declared50MB", Ok(std::string(50 << 20, 'v')), true},
    TLimitCase{"Undeclared50MB", NoLength(std::string(50 << 20, 'v')), true},
    TLimitCase{"ChunkedOneByteOver", Chunked(std::string(kLimit + 1, 'v')), true},
    TLimitCase{"DeclaredExactlyTheLimit", Ok(std::string(kLimit, 'v')), false},
    TLimitCase{"UndeclaredExactlyTheLimit", NoLength(std::string(kLimit, 'v')), false}),
    [](const auto& info) { return info.param.Name; });

// A success answer's Content-Length is one decimal number: anything else, or
// two that disagree, fails the request before a byte of the body is taken,
// in the words curl uses for those it refuses itself (a sign, no digits). An
// answer that is no success still says what it is.
struct TLengthCase {
    std::string Name;
    std::string StatusLine;
    std::vector<std::string> Lengths; // the values of its Content-Length lines
    std::string Message;              // empty: the body is taken
    THttpFailure Kind = THttpFailure::hfOther;
};

void PrintTo(const TLengthCase& row, std::ostream* out) { *out << row.Name; }

class HttpClientContentLength : public HttpClientTest, public ::testing::WithParamInterface<TLengthCase> {};

TEST_P(HttpClientContentLength, IsDigitsOnlyAndOneNumber)
{
    const TLengthCase& row = GetParam();
    std::string head = "HTTP/1.1 " + row.StatusLine + "\r\n";
    for (const std::string& length : row.Lengths)
        head += "Content-Length: " + length + "\r\n";
    server.Serve("/v", Answer{head + "Connection: close\r\n\r\n", "0123456789"});
    TMemoryStream stream;
    try {
        client.Get(Url("/v"), stream);
        EXPECT_EQ(row.Message, "") << "taken";
        EXPECT_EQ(stream.Bytes(), "0123456789");
    } catch (const EHttpError& error) {
        EXPECT_EQ(error.what(), row.Message);
        EXPECT_EQ(error.Kind, row.Kind);
        EXPECT_EQ(stream.Size(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Heads, HttpClientContentLength, ::testing::Values(
    TLengthCase{"Plain", "200 OK", {"10"}, ""},
    TLengthCase{"TwiceTheSame", "200 OK", {"10", "10"}, ""},
    TLengthCase{"LeadingZeros", "200 OK", {"0010"}, ""},
    TLengthCase{"Signed", "200 OK", {"+10"}, "Invalid Content-Length: value"},
    TLengthCase{"Negative", "200 OK", {"-1"}, "Invalid Content-Length: value"},
    TLengthCase{"TrailingText", "200 OK", {"10abc"}, "Invalid Content-Length: value"},
    TLengthCase{"BlankInside", "200 OK", {"1 0"}, "Invalid Content-Length: value"},
    TLengthCase{"Hexadecimal", "200 OK", {"0xa"}, "Invalid Content-Length: value"},
    TLengthCase{"AList", "200 OK", {"10, 10"}, "Invalid Content-Length: value"},
    TLengthCase{"Empty", "200 OK", {""}, "Invalid Content-Length: value"},
    TLengthCase{"TwoThatDisagree", "200 OK", {"10", "4"}, "Invalid Content-Length: value"},
    TLengthCase{"NotFoundWithASignedLength", "404 Not Found", {"+10"}, "HTTP/1.1 404 Not Found",
                THttpFailure::hfStatus}),
    [](const auto& info) { return info.param.Name; });

// A stream that refuses a size ends the request with its own error, before
// any byte is written.
TEST_F(HttpClientTest, AStreamThatCannotTakeTheDeclaredLengthFailsAtOnce)
{
    class Refusing : public TMemoryStream {
    public:
        int writes = 0;
        void SetSize(int64_t size) override
        {
            // Small sizes still pass, so only the request for the declared 200000 bytes is turned
            // down.
            if (size > 1000)
                throw EDiskFull("No space left on device", size, 1000);
            TMemoryStream::SetSize(size);
        }
        void Write(const char* data, size_t count) override
        {
            ++writes;
            TMemoryStream::Write(data, count);
        }
    };
    server.Serve("/big", Ok(std::string(200000, 'b')));
    Refusing stream;
    try {
        client.Get(Url("/big"), stream);
        ADD_FAILURE() << "no failure";
    } catch (const EDiskFull& error) {
        // The whole declared length was asked for in one step, and the stream's own error type
        // reached the caller with its numbers.
        EXPECT_EQ(error.Needed, 200000);
    }
    EXPECT_EQ(stream.writes, 0);
}

} // namespace

namespace {

// A site whose certificate nobody vouches for: openssl's own test server
// with a certificate made on the spot.
TEST_F(HttpClientTest, AnUntrustedCertificateSaysSo)
{
    if (UnderWine())
        GTEST_SKIP() << "wine's Schannel does not check a server's certificate, which Windows does when no CA "
                        "file is given: it takes this one, which Windows refuses; and it passes openssl's close_notify "
                        "on as no data, so curl and openssl each wait for the other to close";
    TScratchFolder folder;
    const std::string key = folder.Path("key.pem");
    const std::string cert = folder.Path("cert.pem");
    TChildProcess make("/usr/bin/openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                            "/CN=127.0.0.1", "-keyout", key, "-out", cert});
    ASSERT_EQ(make.Wait(), 0) << make.ErrorOutput();
    const int port = UnusedPort();
    TChildProcess site("/usr/bin/openssl", {"s_server", "-quiet", "-www", "-accept", "127.0.0.1:" + std::to_string(port),
                                            "-cert", cert, "-key", key});
    QElapsedTimer waited;
    waited.start();
    while (!ConnectLoopback(port).Valid() && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    try {
        client.Get("https://127.0.0.1:" + std::to_string(port) + "/");
        ADD_FAILURE() << "no failure";
    } catch (const EHttpError& error) {
        EXPECT_EQ(error.Kind, THttpFailure::hfUntrusted) << error.what();
    }
}

} // namespace

namespace {

// Asking for the rest of a body: what each answer does to a stream that
// holds the first 4 of its 10 bytes.
struct RangeCase {
    const char* name;
    const char* statusLine;
    const char* contentRange; // empty: none
    const char* body;
    bool taken;
    const char* held;         // the stream afterwards, when taken
    int64_t lastReport;       // the work count of the last report, when taken
};

void PrintTo(const RangeCase& row, std::ostream* out) { *out << row.name; }

class HttpRangeTest : public HttpClientTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(HttpRangeTest, OnlyTheRestAskedForOrTheWholeBodyIsTaken)
{
    const RangeCase& row = GetParam();
    std::string head = std::string("HTTP/1.1 ") + row.statusLine + "\r\nContent-Length: " +
                       std::to_string(std::string(row.body).size()) + "\r\nETag: \"v2\"\r\n";
    if (*row.contentRange)
        head += std::string("Content-Range: ") + row.contentRange + "\r\n";
    server.Serve("/a.zip", Answer{head + "Connection: close\r\n\r\n", row.body});
    TMemoryStream stream;
    stream.Write("0123", 4);
    int64_t lastReport = -1;
    client.OnWork = [&](TWorkMode, int64_t count) { lastReport = count; };

    bool taken = true;
    try {
        client.Get(Url("/a.zip"), stream, {.Range = THttpRange{4, 10, "\"v1\""}});
    } catch (const EHttpError& error) {
        taken = false;
        EXPECT_EQ(error.Kind, THttpFailure::hfStatus) << error.what();
    }

    ASSERT_EQ(taken, row.taken);
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("\r\nRange: bytes=4-\r\nIf-Range: \"v1\"\r\n\r\n"), std::string::npos) << requests[0];
    EXPECT_EQ(client.Response().Resumed, taken && client.Response().ResponseCode == 206);
    if (!taken)
        return;
    EXPECT_EQ(stream.Bytes(), row.held);
    EXPECT_EQ(lastReport, row.lastReport);
    EXPECT_EQ(client.Response().ETag, "\"v2\"");
}

// Each refused 206 differs in one point from "bytes 4-9/10": a start of 3, a total of 11, an end
// at 8, a total given as "*", or no Content-Range at all. A 204 is refused too, as it brings
// neither the rest nor the whole.
INSTANTIATE_TEST_SUITE_P(
    Answers, HttpRangeTest,
    ::testing::Values(RangeCase{"the_rest", "206 Partial Content", "bytes 4-9/10", "456789", true, "0123456789", 10},
                      RangeCase{"the_whole_body_again", "200 OK", "", "abcdefghij", true, "abcdefghij", 10},
                      RangeCase{"another_start", "206 Partial Content", "bytes 3-9/10", "3456789", false, "", 0},
                      RangeCase{"another_total", "206 Partial Content", "bytes 4-10/11", "4567890", false, "", 0},
                      RangeCase{"not_to_the_end", "206 Partial Content", "bytes 4-8/10", "45678", false, "", 0},
                      RangeCase{"no_content_range", "206 Partial Content", "", "456789", false, "", 0},
                      RangeCase{"unknown_total", "206 Partial Content", "bytes 4-9/*", "456789", false, "", 0},
                      RangeCase{"no_content", "204 No Content", "", "", false, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// A 206 for the rest asked for ends where its Content-Range says, with or
// without a Content-Length: what a site sends past it is never read, and
// one that closes before it is cut short.
struct TRangeEndCase {
    std::string Name;
    std::string Sent;      // the body after the head, which has no Content-Length
    bool Stalls;           // the connection stays open once the rest is sent
    std::string Message;   // empty: taken
};

void PrintTo(const TRangeEndCase& row, std::ostream* out) { *out << row.Name; }

class HttpRangeEnd : public HttpClientTest, public ::testing::WithParamInterface<TRangeEndCase> {};

TEST_P(HttpRangeEnd, IsWhereTheContentRangeSays)
{
    const TRangeEndCase& row = GetParam();
    Answer rest{"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-9/10\r\nConnection: close\r\n\r\n", row.Sent};
    rest.stallAfterHead = row.Stalls;
    rest.stallBodyBytes = row.Sent.size();
    server.Serve("/a.zip", rest);
    // Only a client that stops at the declared end is done before the time-out.
    client.ReadTimeout = 20000;
    TMemoryStream stream;
    stream.Write("0123", 4);
    int64_t lastReport = -1;
    client.OnWork = [&](TWorkMode, int64_t count) { lastReport = count; };
    bool ended = false;
    client.OnWorkEnd = [&](TWorkMode) { ended = true; };
    try {
        client.Get(Url("/a.zip"), stream, {.Range = THttpRange{4, 10, "\"v1\""}});
        EXPECT_EQ(row.Message, "") << "taken";
        EXPECT_EQ(stream.Bytes(), "0123456789");
        EXPECT_EQ(lastReport, 10);
        EXPECT_TRUE(ended);
    } catch (const EHttpError& error) {
        EXPECT_EQ(error.what(), row.Message);
        EXPECT_EQ(error.Kind, THttpFailure::hfCutShort);
        EXPECT_FALSE(ended);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, HttpRangeEnd, ::testing::Values(
    TRangeEndCase{"ClosedAtTheEnd", "456789", false, ""},
    TRangeEndCase{"MoreAfterTheEnd", "456789" + std::string(4 << 20, 'x'), false, ""},
    TRangeEndCase{"OpenAfterTheEnd", "456789", true, ""},
    TRangeEndCase{"OpenAfterMore", "456789" + std::string(100000, 'x'), true, ""},
    TRangeEndCase{"ClosedBeforeTheEnd", "4567", false, "transfer closed with 2 bytes remaining to read"}),
    [](const auto& info) { return info.param.Name; });

} // namespace
