/*
 * Answers HTTP requests on a loopback port with responses a test has prepared, and records what
 * was asked. Serve stores an Answer under its target; AcceptLoop gives each connection a thread
 * running Converse, which reads one request head, logs it, looks up the answer or falls back to
 * 404, and sends it whole, in paced pieces or only in part. Answers, logs and the byte count are
 * shared between these threads and the test under mutex_. Waits on a client or the listener also
 * watch stop_, so one byte from the destructor ends them all.
 */
#include "tests/support/TestServer.h"

#include <chrono>
#include <cstdio>
#include <string_view>
#include <tuple>
#include <utility>

namespace testsupport {

namespace {

// Takes the status line and fields without line ends, and adds the blank line that closes the
// head.
std::string Head(const std::string& statusLine, const std::vector<std::string>& fields)
{
    std::string head = "HTTP/1.1 " + statusLine + "\r\n";
    for (const std::string& field : fields)
        head += field + "\r\n";
    // The server never keeps a connection, and says so.
    return head + "Connection: close\r\n\r\n";
}

const char* RedirectReason(int code)
{
    switch (code) {
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    default: return "Redirect";
    }
}

// The second word of the request line.
std::string TargetOf(const std::string& head)
{
    // "GET /a?b=1 HTTP/1.1" gives "/a?b=1". The query stays in, so an answer must be registered
    // with it.
    const size_t start = head.find(' ');
    if (start == std::string::npos)
        return {};
    const size_t end = head.find_first_of(" \r\n", start + 1);
    return head.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

// The value of a request header field, or empty; names as this project's client writes them.
std::string FieldOf(const std::string& head, const std::string& name)
{
    // The leading line break ties the name to the start of a line, so "Range" does not match
    // inside "If-Range". The 4 below skips that break and the ": " after the name.
    const size_t start = head.find("\r\n" + name + ": ");
    if (start == std::string::npos)
        return {};
    const size_t value = start + name.size() + 4;
    return head.substr(value, head.find("\r\n", value) - value);
}

// What a web server answers a request for the rest of a resumable body.
Answer Ranged(Answer answer, const std::string& request)
{
    const std::string range = FieldOf(request, "Range"), ifRange = FieldOf(request, "If-Range");
    const std::string prefix = "bytes=";
    // Only an open range such as "bytes=4-" is honoured, and only if If-Range equals the ETag or
    // the date; otherwise the full answer goes out. An empty range fails the prefix test first, so
    // back() is not called on it.
    if (range.rfind(prefix, 0) != 0 || range.back() != '-' || (ifRange != answer.etag && ifRange != answer.lastModified))
        return answer;
    const size_t first = std::stoul(range.substr(prefix.size()));
    const size_t total = answer.body.size();
    // Starting exactly at the end is already out of range. This also covers an empty body, for
    // which total - 1 below would wrap around.
    if (first >= total)
        return Status(416, "Range Not Satisfiable");
    // With a body of 10 bytes and "bytes=4-" this says "bytes 4-9/10" and a length of 6, and the
    // first 4 bytes are dropped. Head and body are changed in place, so the answer's pacing
    // settings still apply.
    answer.head = Head("206 Partial Content",
                       {"Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(total - 1) + "/" +
                            std::to_string(total),
                        "Content-Length: " + std::to_string(total - first), "ETag: " + answer.etag,
                        "Last-Modified: " + answer.lastModified});
    answer.body.erase(0, first);
    return answer;
}

enum class Wake { Ready, Stop, Timeout };

// Waits for the socket or the stop signal, whichever comes first.
Wake WaitFor(const Socket& stop, const Socket& socket, bool writable, int timeoutMs)
{
    // stop comes first in the list, so it wins when both sockets are ready.
    switch (WaitForAny({{stop}, {socket, writable}}, timeoutMs)) {
    case 1: return Wake::Ready;
    case -1: return Wake::Timeout;
    default: return Wake::Stop;
    }
}

} // namespace

Answer Ok(std::string body)
{
    std::string head = Head("200 OK", {"Content-Length: " + std::to_string(body.size()), "Content-Type: text/plain"});
    return Answer{std::move(head), std::move(body)};
}

Answer Status(int code, std::string reason)
{
    return Answer{Head(std::to_string(code) + " " + reason, {"Content-Length: 0"}), {}};
}

Answer Redirect(int code, std::string location)
{
    return Answer{Head(std::to_string(code) + " " + RedirectReason(code), {"Location: " + location, "Content-Length: 0"}), {}};
}

Answer Chunked(std::string body)
{
    std::string chunks;
    // An empty body gets no chunk of its own, because a chunk of size 0 is the end mark. Otherwise
    // the whole body is one chunk with its size in hex: 26 bytes are announced as "1a".
    if (!body.empty()) {
        char size[20];
        std::snprintf(size, sizeof size, "%zx", body.size());
        chunks = std::string(size) + "\r\n" + body + "\r\n";
    }
    chunks += "0\r\n\r\n";
    return Answer{Head("200 OK", {"Transfer-Encoding: chunked", "Content-Type: text/plain"}), std::move(chunks)};
}

Answer NoLength(std::string body)
{
    // With neither a length nor chunks, the client can tell the end of the body only by the
    // connection closing.
    return Answer{Head("200 OK", {"Content-Type: text/plain"}), std::move(body)};
}

Answer Resumable(std::string body, std::string etag, std::string lastModified)
{
    std::string head = Head("200 OK", {"Content-Length: " + std::to_string(body.size()), "ETag: " + etag,
                                       "Last-Modified: " + lastModified, "Accept-Ranges: bytes"});
    Answer answer{std::move(head), std::move(body)};
    // A non-empty etag is what makes Converse pass the answer through Ranged. Both values are
    // moved only now, after the head has copied them.
    answer.etag = std::move(etag);
    answer.lastModified = std::move(lastModified);
    return answer;
}

Answer LongHeaderLine(size_t length)
{
    const std::string name = "X-Long: ";
    // The length counts the name but not the line end: 100 gives 8 characters of name and 92 of
    // filler. Lengths up to 8 give the name alone, without wrapping below zero.
    std::string line = name + std::string(length > name.size() ? length - name.size() : 0, 'a');
    return Answer{Head("200 OK", {std::move(line), "Content-Length: 0"}), {}};
}

TestServer::TestServer() : listener_(ListenLoopback(0))
{
    std::tie(stopSender_, stop_) = ConnectedPair();
    port_ = LocalPort(listener_);
    // Started last, because the thread uses stop_ and listener_ at once.
    acceptor_ = std::thread(&TestServer::AcceptLoop, this);
}

TestServer::~TestServer()
{
    // Never read, so the byte keeps the stop socket readable for every waiter.
    const char stop = 1;
    SendSome(stopSender_, &stop, 1);
    // The acceptor is joined first; after that nothing adds to conversations_, and the loop can
    // walk it without the lock.
    acceptor_.join();
    for (std::thread& conversation : conversations_)
        conversation.join();
}

std::string TestServer::BaseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

void TestServer::Serve(const std::string& target, Answer answer)
{
    std::lock_guard lock(mutex_);
    // Replaces an earlier answer for the target. A conversation already under way works on its own
    // copy and is not affected.
    answers_[target] = std::move(answer);
}

std::vector<std::string> TestServer::Requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> TestServer::Targets() const
{
    std::lock_guard lock(mutex_);
    return targets_;
}

bool TestServer::WaitForRequests(size_t count, int timeoutMs) const
{
    std::unique_lock lock(mutex_);
    // Counts requests since the server started, so those that came before this call are included.
    return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= count; });
}

size_t TestServer::BodyBytesSent() const
{
    std::lock_guard lock(mutex_);
    return bodyBytesSent_;
}

void TestServer::AcceptLoop()
{
    while (WaitFor(stop_, listener_, false, -1) == Wake::Ready) {
        // A connection that is gone before it is accepted leaves nothing to accept.
        Socket client = Accept(listener_);
        // The loop then waits again, so a vanished client does not end the server.
        if (!client.Valid())
            continue;
        // Pieces leave one by one instead of waiting to be merged.
        SendAtOnce(client);
        // Each connection has its own thread, so a stalled one holds up no other.
        std::lock_guard lock(mutex_);
        conversations_.emplace_back(&TestServer::Converse, this, std::move(client));
    }
}

void TestServer::Converse(Socket client)
{
    std::string head;
    if (!ReadHead(client, head))
        return;
    const std::string target = TargetOf(head);
    Answer answer = Status(404, "Not Found");
    {
        std::lock_guard lock(mutex_);
        // Logged before anything is sent, so a client that has its response can count on its
        // request being listed. Both lists grow under one lock and keep the same order.
        requests_.push_back(head);
        targets_.push_back(target);
        if (const auto served = answers_.find(target); served != answers_.end())
            answer = served->second;
    }
    if (!answer.etag.empty())
        answer = Ranged(std::move(answer), head);
    arrived_.notify_all();

    // A stalling answer uses its own body limit. substr cuts at the real size, while the head
    // stays as it is, so a lower limit leaves the client short of the length announced.
    const size_t bodyBytes = answer.stallAfterHead ? answer.stallBodyBytes : answer.sendBodyBytes;
    const std::string_view body = std::string_view(answer.body).substr(0, bodyBytes);
    if (!Send(client, answer.head.data(), answer.head.size()))
        return;
    // Without a piece size the body goes in one piece. For an empty body that makes the step 0,
    // but the inner loop is then not entered. A body of 10 with pieces of 4 goes out as 4, 4 and
    // 2.
    const size_t pieceSize = answer.pieceSize != 0 ? answer.pieceSize : body.size();
    for (size_t round = 0; round < answer.repeat; ++round) {
        for (size_t at = 0; at < body.size(); at += pieceSize) {
            const std::string_view piece = body.substr(at, pieceSize);
            // The pause comes before each piece, the first included, so the head arrives ahead of
            // the body.
            if (!Pause(answer.pauseMs))
                return;
            {
                // Counted as they go, so no client ever holds bytes the count lacks.
                std::lock_guard lock(mutex_);
                bodyBytesSent_ += piece.size();
            }
            if (!Send(client, piece.data(), piece.size()))
                return;
        }
    }
    // Returning would close the socket and show the client an end; staying here keeps it waiting
    // for bytes that do not come.
    if (answer.stallAfterHead)
        AwaitHangUp(client);
}

bool TestServer::ReadHead(const Socket& client, std::string& head) const
{
    char buffer[4096];
    while (WaitFor(stop_, client, false, -1) == Wake::Ready) {
        const IoResult received = ReceiveSome(client, buffer, sizeof buffer);
        if (received.state == IoResult::WouldBlock)
            continue;
        if (received.state == IoResult::Closed)
            return false;
        // The blank line may be split between two reads, so the last 3 old bytes are searched
        // again. With 100 bytes ending in "\r\n\r", the search starts at 97 and finds the end once
        // "\n" arrives.
        const size_t searchFrom = head.size() < 3 ? 0 : head.size() - 3;
        head.append(buffer, received.bytes);
        if (const size_t end = head.find("\r\n\r\n", searchFrom); end != std::string::npos) {
            // Anything received after the blank line is cut off, so the log holds heads only.
            head.resize(end + 4);
            return true;
        }
    }
    return false;
}

// False once the client is gone or the server stops.
bool TestServer::Send(const Socket& client, const char* data, size_t size) const
{
    while (size > 0) {
        const IoResult sent = SendSome(client, data, size);
        // A send may take only part of the data, so the loop moves on by what went out. When
        // nothing fits, it waits until the socket is writable and tries again.
        if (sent.state == IoResult::Moved) {
            data += sent.bytes;
            size -= sent.bytes;
        } else if (sent.state == IoResult::Closed || WaitFor(stop_, client, true, -1) != Wake::Ready) {
            return false;
        }
    }
    return true;
}

// False when the server stops during the pause.
bool TestServer::Pause(int ms) const
{
    // Only the stop socket is watched, so -1 means that the time passed undisturbed. With 0 ms
    // this is just a check for the stop.
    return WaitForAny({{stop_}}, ms) == -1;
}

void TestServer::AwaitHangUp(const Socket& client) const
{
    // What the client still sends is read and dropped, since unread bytes would keep the socket
    // readable and hide its end.
    char buffer[4096];
    while (WaitFor(stop_, client, false, -1) == Wake::Ready)
        if (ReceiveSome(client, buffer, sizeof buffer).state == IoResult::Closed)
            return;
}

} // namespace testsupport
