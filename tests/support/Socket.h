#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace testsupport {

// Owns one TCP socket; closes it when it goes. The same calls work on
// POSIX and on Windows (Winsock), so servers for tests are written once.
class Socket {
public:
    // A file descriptor on POSIX, a SOCKET on Windows.
    using Native = std::intptr_t;
    static constexpr Native invalid = -1;

    Socket() = default;
    explicit Socket(Native socket) : socket_(socket) {}
    ~Socket();
    Socket(Socket&& other) noexcept : socket_(std::exchange(other.socket_, invalid)) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    Native Get() const { return socket_; }
    bool Valid() const { return socket_ != invalid; }

private:
    Native socket_ = invalid;
};

// A listening socket on 127.0.0.1 that never blocks in Accept(); port 0
// picks a free one. Throws std::system_error when it cannot be had.
Socket ListenLoopback(int port);
int LocalPort(const Socket& socket);
// The next waiting connection, which never blocks either; invalid when none waits.
Socket Accept(const Socket& listener);
// A connected socket that blocks, or an invalid one when nothing accepts on the port.
Socket ConnectLoopback(int port);
// A loopback port that nothing listens on right now.
int UnusedPort();
// Two sockets connected to each other over loopback.
std::pair<Socket, Socket> ConnectedPair();
// Sends each piece as soon as it is written instead of waiting to merge it.
void SendAtOnce(const Socket& socket);

// What one send or receive did. A peer that went away is Closed, never a
// signal that ends the process.
struct IoResult {
    enum State { Moved, WouldBlock, Closed } state;
    size_t bytes = 0;
};
IoResult SendSome(const Socket& socket, const char* data, size_t size);
IoResult ReceiveSome(const Socket& socket, char* buffer, size_t size);
// Half-closes: the peer reads the end, this side can still read.
void ShutdownSending(const Socket& socket);

// One socket to wait for: readable (which a closed peer or an error also
// makes it), or writable.
struct WaitItem {
    const Socket& socket;
    bool writable = false;
};
// The index of the first item that is ready, or -1 once timeoutMs have
// passed (never when timeoutMs < 0).
int WaitForAny(std::initializer_list<WaitItem> items, int timeoutMs);

} // namespace testsupport
