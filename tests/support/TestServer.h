#pragma once
#include "tests/support/Socket.h"

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// One canned response, and how badly to deliver it.
struct Answer {
    // Status line and header lines, each ending in CRLF, then the blank line.
    std::string head;
    std::string body;
    // Send only this many body bytes, then close.
    size_t sendBodyBytes = std::string::npos;
    // After the head and the first stallBodyBytes of the body send nothing
    // more; the connection stays open until the client or the server ends it.
    bool stallAfterHead = false;
    size_t stallBodyBytes = 0;
    // 0 sends the body in one go; otherwise in pieces of this size, each
    // preceded by a pause of pauseMs, so a client reads one piece per read.
    size_t pieceSize = 0;
    int pauseMs = 0;
    // The body goes out this many times over, one after another: a long
    // answer the server need not hold. The head must declare the whole length.
    size_t repeat = 1;
    // Set by Resumable(): a request with "Range: bytes=N-" and an "If-Range"
    // naming one of these validators gets 206 and the body from N on; the
    // delivery settings above then apply to that rest.
    std::string etag{};
    std::string lastModified{};
};

Answer Ok(std::string body);                     // 200, Content-Length, text/plain
Answer Status(int code, std::string reason);     // empty body, Content-Length: 0
Answer Redirect(int code, std::string location); // with Location, empty body
Answer Chunked(std::string body);                // Transfer-Encoding: chunked
Answer NoLength(std::string body);               // ended by closing the connection
Answer LongHeaderLine(size_t length);            // 200 with one header line that long
// 200 with Content-Length and the validators, and ranges as a web server gives them (see Answer::etag).
Answer Resumable(std::string body, std::string etag, std::string lastModified = "Tue, 15 Dec 2026 10:00:00 GMT");

// An HTTP/1.1 server on 127.0.0.1 for tests. One request per connection:
// it reads the request head, records it, sends the answer served for the
// request target and closes. Unknown targets get 404.
class TestServer {
public:
    TestServer();
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int Port() const { return port_; }
    std::string BaseUrl() const; // "http://127.0.0.1:PORT"

    // target is the path and query as the client sends them.
    void Serve(const std::string& target, Answer answer);

    // Raw request heads as received, in arrival order.
    std::vector<std::string> Requests() const;
    // Their request targets, in the same order.
    std::vector<std::string> Targets() const;
    bool WaitForRequests(size_t count, int timeoutMs) const;
    // Body bytes sent so far, to every request together; a piece counts as it
    // starts on its way, so a client never has more than this.
    size_t BodyBytesSent() const;

private:
    void AcceptLoop();
    void Converse(Socket client);
    bool ReadHead(const Socket& client, std::string& head) const;
    bool Send(const Socket& client, const char* data, size_t size) const;
    bool Pause(int ms) const;
    void AwaitHangUp(const Socket& client) const;

    Socket listener_;
    // A byte sent into one end turns the other readable once, for every waiter at the same time.
    Socket stopSender_;
    Socket stop_;
    int port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::map<std::string, Answer> answers_;
    std::vector<std::string> requests_;
    std::vector<std::string> targets_;
    size_t bodyBytesSent_ = 0;
    std::vector<std::thread> conversations_;
    std::thread acceptor_;
};

} // namespace testsupport
