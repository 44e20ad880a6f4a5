#include "tests/support/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace testsupport {

Fd::~Fd()
{
    if (fd_ >= 0)
        close(fd_);
}

Fd::Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Fd& Fd::operator=(Fd&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

namespace {

sockaddr_in LoopbackAddress(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

Fd TcpSocket()
{
    // Close-on-exec, so nginx started by a test inherits none of them.
    Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.Valid())
        throw std::system_error(errno, std::generic_category(), "socket");
    return socket;
}

} // namespace

Fd ListenLoopback(int port)
{
    Fd socket = TcpSocket();
    const int on = 1;
    setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = LoopbackAddress(port);
    if (bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::system_error(errno, std::generic_category(), "bind 127.0.0.1");
    if (listen(socket.Get(), SOMAXCONN) != 0)
        throw std::system_error(errno, std::generic_category(), "listen");
    return socket;
}

int LocalPort(const Fd& socket)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::system_error(errno, std::generic_category(), "getsockname");
    return ntohs(address.sin_port);
}

Fd ConnectLoopback(int port)
{
    Fd socket = TcpSocket();
    const sockaddr_in address = LoopbackAddress(port);
    if (connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Fd();
    return socket;
}

int UnusedPort()
{
    // Bound but never listening, then closed: the port is free and refuses.
    Fd socket = TcpSocket();
    const sockaddr_in address = LoopbackAddress(0);
    if (bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::system_error(errno, std::generic_category(), "bind 127.0.0.1");
    return LocalPort(socket);
}

} // namespace testsupport
