#include "tests/support/Files.h"
#include "tests/support/MessageBoxes.h"
#include "tests/support/NginxSite.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <poll.h>
#include <sys/socket.h>

using namespace testsupport;

namespace {

void SendAll(const Fd& socket, const std::string& data)
{
    ASSERT_EQ(send(socket.Get(), data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
}

// Reads until the peer closes or `enough` bytes are in; the bound turns a
// fixture that hangs into a failure.
std::string Receive(const Fd& socket, size_t enough = std::string::npos)
{
    std::string reply;
    char buffer[4096];
    while (reply.size() < enough) {
        pollfd ready{socket.Get(), POLLIN, 0};
        if (poll(&ready, 1, 5000) != 1) {
            ADD_FAILURE() << "no more data and no close after " << reply.size() << " bytes";
            break;
        }
        const ssize_t received = recv(socket.Get(), buffer, sizeof buffer, 0);
        if (received <= 0)
            break;
        reply.append(buffer, static_cast<size_t>(received));
    }
    return reply;
}

std::string Get(const std::string& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

std::string Exchange(int port, const std::string& request)
{
    const Fd socket = ConnectLoopback(port);
    EXPECT_TRUE(socket.Valid());
    SendAll(socket, request);
    return Receive(socket);
}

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
        const Fd socket = ConnectLoopback(server.Port());
        ASSERT_TRUE(socket.Valid());
        SendAll(socket, head.substr(0, 7));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SendAll(socket, head.substr(7));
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

    const Fd socket = ConnectLoopback(server->Port());
    ASSERT_TRUE(socket.Valid());
    SendAll(socket, Get("/stall"));
    std::string reply = Receive(socket, expected.size());
    ASSERT_EQ(reply, expected);

    server.reset();
    reply += Receive(socket);
    EXPECT_EQ(reply, expected);
}

TEST(TestServer, OutlivesClientsThatLeave)
{
    TestServer server;
    server.Serve("/big", Ok(std::string(8 << 20, 'x')));
    server.Serve("/small", Ok("fine"));
    {
        const Fd socket = ConnectLoopback(server.Port());
        ASSERT_TRUE(socket.Valid());
        SendAll(socket, Get("/big"));
        ASSERT_TRUE(server.WaitForRequests(1, 5000));
    }
    const std::string reply = Exchange(server.Port(), Get("/small"));
    EXPECT_EQ(reply.substr(reply.size() - 4), "fine");
}

TEST(TestServer, UnusedPortRefusesConnections)
{
    EXPECT_FALSE(ConnectLoopback(UnusedPort()).Valid());
}

TEST(MessageBoxAnswerer, ClicksQueuedAnswerThenDefault)
{
    MessageBoxAnswerer answerer;
    answerer.Answer("No");

    // Owned by a main window, as the program's Yes/No boxes are.
    QWidget mainWindow;
    mainWindow.show();
    QMessageBox question(QMessageBox::NoIcon, "Kalmoor", "Update now?", QMessageBox::NoButton, &mainWindow);
    QPushButton* yes = question.addButton("&Yes", QMessageBox::YesRole);
    QPushButton* no = question.addButton("&No", QMessageBox::NoRole);
    question.setDefaultButton(yes);
    question.exec();
    EXPECT_EQ(question.clickedButton(), no);

    QMessageBox notice(QMessageBox::Critical, "Kalmoor", "Cannot connect.", QMessageBox::Ok);
    EXPECT_EQ(notice.exec(), QMessageBox::Ok);

    struct Expected {
        std::string title, text;
        QMessageBox::Icon icon;
        std::vector<std::string> buttons;
    };
    const std::vector<Expected> expected = {
        {"Kalmoor", "Update now?", QMessageBox::NoIcon, {"Yes", "No"}},
        {"Kalmoor", "Cannot connect.", QMessageBox::Critical, {"OK"}},
    };
    ASSERT_EQ(answerer.Boxes().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const MessageBoxAnswerer::Box& box = answerer.Boxes()[i];
        EXPECT_EQ(box.title, expected[i].title);
        EXPECT_EQ(box.text, expected[i].text);
        EXPECT_EQ(box.icon, expected[i].icon);
        EXPECT_EQ(box.buttons, expected[i].buttons);
    }
}

TEST(MessageBoxAnswerer, ClosesBoxItCannotAnswerAsFailure)
{
    MessageBoxAnswerer answerer(50);
    answerer.Answer("Maybe");
    QMessageBox box(QMessageBox::Question, "Kalmoor", "Retry?", QMessageBox::Yes | QMessageBox::No);
    EXPECT_NONFATAL_FAILURE(box.exec(), "Message box left unanswered: \"Retry?\"");
    EXPECT_EQ(box.clickedButton(), nullptr);
    EXPECT_FALSE(box.isVisible());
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
    const std::vector<Case> cases = {
        {"/Content/download.php?id=10", "HTTP/1.1 200 OK\r\n", "PK archive", "GET /Content/download.php?id=10 HTTP/1.1 200"},
        {"/Content/missing.zip", "HTTP/1.1 404 Not Found\r\n", "", "GET /Content/missing.zip HTTP/1.1 404"},
    };
    std::vector<std::string> log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string reply = Exchange(nginx.Port(), Get(c.target));
        EXPECT_EQ(reply.substr(0, c.statusLine.size()), c.statusLine);
        if (!c.body.empty()) {
            EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), c.body);
        }
        log.push_back(c.logLine);
        ASSERT_TRUE(nginx.WaitForRequests(log.size(), 5000));
        EXPECT_EQ(nginx.AccessLog(), log);
    }
}
