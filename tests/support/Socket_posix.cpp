/*
 * Implements the socket calls on POSIX descriptors, bound to the loopback address only. Listening
 * and accepted sockets are non-blocking, so a caller pairs Accept, SendSome and ReceiveSome with
 * WaitForAny, while sockets from ConnectLoopback block. Failures to set up a socket throw, whereas
 * a failed accept or connect gives an invalid Socket and a failed transfer an IoResult.
 */
#include "tests/support/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace testsupport {

Socket::~Socket()
{
    if (socket_ != invalid)
        ::close(static_cast<int>(socket_));
}

namespace {

int Fd(const Socket& socket)
{
    return static_cast<int>(socket.Get());
}

sockaddr_in LoopbackAddress(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The flags are added to the socket type, which lets ListenLoopback ask for a non-blocking socket
// in the same call.
Socket TcpSocket(int flags = 0)
{
    // Close-on-exec, so nginx started by a test inherits none of them.
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
    if (!socket.Valid())
        throw std::system_error(errno, std::generic_category(), "socket");
    return socket;
}

} // namespace

Socket ListenLoopback(int port)
{
    Socket socket = TcpSocket(SOCK_NONBLOCK);
    const int on = 1;
    // Lets a port be bound again while old connections on it are still in TIME_WAIT; on Linux a
    // port that another socket listens on is still refused.
    setsockopt(Fd(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = LoopbackAddress(port);
    if (bind(Fd(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::system_error(errno, std::generic_category(), "bind 127.0.0.1");
    if (listen(Fd(socket), SOMAXCONN) != 0)
        throw std::system_error(errno, std::generic_category(), "listen");
    return socket;
}

int LocalPort(const Socket& socket)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(Fd(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::system_error(errno, std::generic_category(), "getsockname");
    return ntohs(address.sin_port);
}

Socket Accept(const Socket& listener)
{
    // On failure accept4 returns -1, which is Socket::invalid, so no check is needed. The flags
    // are given again because Linux does not pass the listener's on to the accepted socket.
    return Socket(accept4(Fd(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
}

Socket ConnectLoopback(int port)
{
    Socket socket = TcpSocket();
    const sockaddr_in address = LoopbackAddress(port);
    // Every connect error ends up as an invalid socket, and the descriptor is closed on return.
    if (connect(Fd(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Socket();
    return socket;
}

void SendAtOnce(const Socket& socket)
{
    const int on = 1;
    setsockopt(Fd(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

namespace {

// Must run straight after the call, while errno is still its own. A result of 0 from recv is the
// peer's end, and errors other than a full or empty buffer count as Closed too. A transfer of size
// 0 would also read as Closed, so callers pass at least one byte.
IoResult Outcome(ssize_t moved)
{
    if (moved > 0)
        return {IoResult::Moved, static_cast<size_t>(moved)};
    if (moved < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return {IoResult::WouldBlock};
    return {IoResult::Closed};
}

} // namespace

IoResult SendSome(const Socket& socket, const char* data, size_t size)
{
    ssize_t sent;
    // MSG_NOSIGNAL: a client that went away is no reason to die of SIGPIPE.
    while ((sent = send(Fd(socket), data, size, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return Outcome(sent);
}

IoResult ReceiveSome(const Socket& socket, char* buffer, size_t size)
{
    ssize_t received;
    // A signal that interrupts the call before any byte has moved is no outcome, so the call is
    // repeated.
    while ((received = recv(Fd(socket), buffer, size, 0)) < 0 && errno == EINTR) {
    }
    return Outcome(received);
}

void ShutdownSending(const Socket& socket)
{
    shutdown(Fd(socket), SHUT_WR);
}

int WaitForAny(std::initializer_list<WaitItem> items, int timeoutMs)
{
    // Kept in the order of the items, so a position here is the index to return.
    std::vector<pollfd> fds;
    for (const WaitItem& item : items)
        fds.push_back({Fd(item.socket), static_cast<short>(item.writable ? POLLOUT : POLLIN), 0});
    int ready;
    while ((ready = poll(fds.data(), fds.size(), timeoutMs)) < 0 && errno == EINTR) {
    }
    if (ready < 0)
        throw std::system_error(errno, std::generic_category(), "poll");
    // poll reports errors and hang-ups without being asked, so any bit counts as ready. The lowest
    // index wins: if items 0 and 1 are both ready, the result is 0, which lets a caller put its
    // most urgent socket first.
    for (size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents != 0)
            return static_cast<int>(i);
    return -1;
}

} // namespace testsupport
