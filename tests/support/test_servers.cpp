/*
 * Checks the two test web servers over raw loopback sockets, comparing the bytes that come back
 * with what each server was told to deliver. Most tests connect, send a hand-written request head
 * and read until the peer closes, so both servers must end the connection for a reply to count as
 * complete. What a server recorded is compared as well, after waiting for the record. The nginx
 * test is skipped where nginx cannot be had.
 */
#include "tests/support/Files.h"
#include "tests/support/NginxSite.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

using namespace testsupport;

namespace {

// One call may move fewer bytes than asked, so the loop goes on from `sent`. A failed assertion
// leaves only this helper; the calling test carries on.
void SendAll(const Socket& socket, const std::string& data)
{
    for (size_t sent = 0; sent < data.size();) {
        const IoResult result = SendSome(socket, data.data() + sent, data.size() - sent);
        ASSERT_EQ(result.state, IoResult::Moved) << "after " << sent << " bytes";
        sent += result.bytes;
    }
}

// Reads until the peer closes or `enough` bytes are in; the bound turns a
// fixture that hangs into a failure.
std::string Receive(const Socket& socket, size_t enough = std::string::npos)
{
    std::string reply;
    char buffer[4096];
    // `enough` is a lower bound: a read takes up to 4096 bytes at once, so the reply may come out
    // longer.
    while (reply.size() < enough) {
        if (WaitForAny({{socket}}, 5000) != 0) {
            ADD_FAILURE() << "no more data and no close after " << reply.size() << " bytes";
            break;
        }
        const IoResult received = ReceiveSome(socket, buffer, sizeof buffer);
        // A close and a broken connection both end the loop here, without a failure; callers find
        // a cut reply by comparing its text.
        if (received.state != IoResult::Moved)
            break;
        reply.append(buffer, received.bytes);
    }
    return reply;
}

// "Connection: close" matters for nginx, which would otherwise keep an HTTP/1.1 connection open,
// leaving Receive to wait for a close. The target goes in as given, with no escaping.
std::string Get(const std::string& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

// The check is an EXPECT because an ASSERT cannot stand in a function that returns a value.
std::string Exchange(int port, const std::string& request)
{
    const Socket socket = ConnectLoopback(port);
    EXPECT_TRUE(socket.Valid());
    SendAll(socket, request);
    return Receive(socket);
}

// Works on its own copy of the answer. Since `change` is a plain function pointer, the lambda
// passed must capture nothing.
Answer With(Answer answer, void (*change)(Answer&))
{
    change(answer);
    return answer;
}

} // namespace

TEST(TestServer, DeliversEachKindOfAnswer)
{
    struct Case {
        std::string target;
        std::optional<Answer> answer; // none: never served
        std::string reply;
    };
    // Where the numbers come from: "hello, world" is 12 bytes, hence chunk size "c"; a header line
    // of 20 is "X-Long: " (8) and twelve letters, its CRLF not counted; "/early" declares 10 bytes
    // but sends 4; "/pieces" sends 3, 3, 3 and 1, which must join up to the same body.
    const std::vector<Case> cases = {
        {"/ok", Ok("hello"),
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\nhello"},
        {"/status", Status(403, "Forbidden"),
         "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"/redirect", Redirect(302, "http://127.0.0.1:1/moved"),
         "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/moved\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"/chunked", Chunked("hello, world"),
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"
         "c\r\nhello, world\r\n0\r\n\r\n"},
        {"/nolength", NoLength("hello"),
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\nhello"},
        {"/long", LongHeaderLine(20),
         "HTTP/1.1 200 OK\r\nX-Long: aaaaaaaaaaaa\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"/early", With(Ok("0123456789"), [](Answer& a) { a.sendBodyBytes = 4; }),
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n0123"},
        {"/pieces", With(Ok("0123456789"), [](Answer& a) { a.pieceSize = 3; a.pauseMs = 5; }),
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n0123456789"},
        {"/unknown?x=1", std::nullopt,
         "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
    };
    TestServer server;
    for (const Case& c : cases)
        if (c.answer)
            server.Serve(c.target, *c.answer);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(Exchange(server.Port(), Get(c.target)), c.reply);
    }
}

// The heads hold what a parser might tidy up: doubled and trailing spaces, a percent escape, an
// empty query value, HTTP/1.0. The second target is never served, so this also shows that a
// request answered with 404 is recorded.
TEST(TestServer, RecordsRequestHeadsAsReceived)
{
    TestServer server;
    server.Serve("/Content/download.php?id=10", Ok("zip"));
    const std::vector<std::string> heads = {
        "GET /Content/download.php?id=10 HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: odd  spacing \r\n\r\n",
        "HEAD /a%20b?x=&y HTTP/1.0\r\n\r\n",
    };
    for (const std::string& head : heads) {
        // Split mid-line, so the server has to put the head together.
        const Socket socket = ConnectLoopback(server.Port());
        ASSERT_TRUE(socket.Valid());
        // Seven bytes end inside the target: "GET /Co" and "HEAD /a".
        SendAll(socket, head.substr(0, 7));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SendAll(socket, head.substr(7));
        // The reply itself is of no interest; waiting for its end before the next connection keeps
        // the arrival order certain.
        Receive(socket);
    }
    ASSERT_TRUE(server.WaitForRequests(2, 5000));
    EXPECT_EQ(server.Requests(), heads);
    EXPECT_EQ(server.Targets(), (std::vector<std::string>{"/Content/download.php?id=10", "/a%20b?x=&y"}));
    EXPECT_EQ(server.BaseUrl(), "http://127.0.0.1:" + std::to_string(server.Port()));
}

TEST(TestServer, StalledConnectionEndsWhenServerStops)
{
    auto server = std::make_unique<TestServer>();
    Answer stall = Ok("0123456789");
    stall.stallAfterHead = true;
    stall.stallBodyBytes = 2;
    server->Serve("/stall", stall);
    const std::string expected = stall.head + "01";

    const Socket socket = ConnectLoopback(server->Port());
    ASSERT_TRUE(socket.Valid());
    SendAll(socket, Get("/stall"));
    // The server holds the connection open after "01", so this read has to stop at a byte count;
    // waiting for a close would run into the time limit.
    std::string reply = Receive(socket, expected.size());
    ASSERT_EQ(reply, expected);

    // Destroying the server must end the stalled connection. The read after it then returns
    // nothing: a missing close would fail inside Receive, and late body bytes would make the reply
    // differ.
    server.reset();
    reply += Receive(socket);
    EXPECT_EQ(reply, expected);
}

// The first client asks for 8 MiB (8 << 20 bytes) and leaves without reading. The server must get
// over the broken delivery and still answer the next client.
TEST(TestServer, OutlivesClientsThatLeave)
{
    TestServer server;
    server.Serve("/big", Ok(std::string(8 << 20, 'x')));
    server.Serve("/small", Ok("fine"));
    {
        const Socket socket = ConnectLoopback(server.Port());
        ASSERT_TRUE(socket.Valid());
        SendAll(socket, Get("/big"));
        // Leaving before the request is recorded could mean that the big answer was never begun.
        ASSERT_TRUE(server.WaitForRequests(1, 5000));
    }
    const std::string reply = Exchange(server.Port(), Get("/small"));
    EXPECT_EQ(reply.substr(reply.size() - 4), "fine");
}

TEST(TestServer, UnusedPortRefusesConnections)
{
    EXPECT_FALSE(ConnectLoopback(UnusedPort()).Valid());
}

TEST(NginxSite, ServesFilesAndLogsRequests)
{
    if (!NginxSite::Available())
        GTEST_SKIP() << "nginx is not installed";

    const TScratchFolder site("kalmoor-site");
    WriteFile(site.Path("Content/download.php"), "PK archive");
    NginxSite nginx(site.Path());
    EXPECT_EQ(nginx.BaseUrl(), "http://127.0.0.1:" + std::to_string(nginx.Port()));

    struct Case {
        std::string target, statusLine, body, logLine;
    };
    // An empty body means "not compared", as the 404 page is nginx's own. The .php file comes back
    // as the plain text written above; the query has no part in finding it but does appear in the
    // log.
    const std::vector<Case> cases = {
        {"/Content/download.php?id=10", "HTTP/1.1 200 OK\r\n", "PK archive", "GET /Content/download.php?id=10 HTTP/1.1 200"},
        {"/Content/missing.zip", "HTTP/1.1 404 Not Found\r\n", "", "GET /Content/missing.zip HTTP/1.1 404"},
    };
    std::vector<std::string> log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string reply = Exchange(nginx.Port(), Get(c.target));
        // Only the status line is compared, since nginx adds headers that vary, such as the date.
        EXPECT_EQ(reply.substr(0, c.statusLine.size()), c.statusLine);
        if (!c.body.empty()) {
            EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), c.body);
        }
        log.push_back(c.logLine);
        // nginx logs a request after answering it, so the client can have the reply before the
        // line is there. `log` grows with each case, and the whole log is compared each time.
        ASSERT_TRUE(nginx.WaitForRequests(log.size(), 5000));
        EXPECT_EQ(nginx.AccessLog(), log);
    }
}
