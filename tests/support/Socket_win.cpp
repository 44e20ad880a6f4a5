/*
 * Implements the same socket calls on Winsock. TcpSocket starts the library before it makes a
 * socket, and both ListenLoopback and ConnectLoopback go through it, so the other calls can rely
 * on Winsock running once they hold a valid socket. Errors come from WSAGetLastError instead of
 * errno, and blocking is switched off by a separate call after creation.
 */
#include "tests/support/Socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <system_error>
#include <vector>

namespace testsupport {

namespace {

// Winsock serves a process once it has been started, which the first
// socket of a test does.
void StartWinsock()
{
    // A local static is initialised once even when several threads arrive together. Its result is
    // kept, so after a failed start each later call throws the same error.
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    // WSAStartup returns its error code directly; WSAGetLastError cannot be used before the
    // library has started.
    if (started != 0)
        throw std::system_error(started, std::system_category(), "WSAStartup");
}

SOCKET Handle(const Socket& socket)
{
    return static_cast<SOCKET>(socket.Get());
}

// To be called right after the failure, before another Winsock call can replace the code. It
// returns the exception so that the throw stays visible at the caller.
std::system_error LastError(const char* call)
{
    return std::system_error(WSAGetLastError(), std::system_category(), call);
}

sockaddr_in LoopbackAddress(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

Socket TcpSocket()
{
    StartWinsock();
    // Not inherited, so no program started by a test holds one open.
    const SOCKET handle = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (handle == INVALID_SOCKET)
        throw LastError("socket");
    // Socket handles are unsigned on Windows and become signed here; Handle casts them back.
    return Socket(static_cast<Socket::Native>(handle));
}

void NeverBlock(const Socket& socket)
{
    u_long on = 1;
    ioctlsocket(Handle(socket), FIONBIO, &on);
}

} // namespace

Socket::~Socket()
{
    if (socket_ != invalid)
        closesocket(static_cast<SOCKET>(socket_));
}

Socket ListenLoopback(int port)
{
    // No SO_REUSEADDR: on Windows it would let the socket take a port another one holds.
    Socket socket = TcpSocket();
    // Set before listen, so Accept cannot block on a listener made here.
    NeverBlock(socket);
    const sockaddr_in address = LoopbackAddress(port);
    if (bind(Handle(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw LastError("bind 127.0.0.1");
    if (listen(Handle(socket), SOMAXCONN) != 0)
        throw LastError("listen");
    // With port 0 the system has chosen the port by now, and LocalPort reads it back.
    return socket;
}

int LocalPort(const Socket& socket)
{
    sockaddr_in address{};
    int length = sizeof address;
    if (getsockname(Handle(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw LastError("getsockname");
    return ntohs(address.sin_port);
}

Socket Accept(const Socket& listener)
{
    const SOCKET accepted = accept(Handle(listener), nullptr, nullptr);
    // An empty queue and a real failure look the same to the caller: an invalid socket.
    if (accepted == INVALID_SOCKET)
        return Socket();
    // It takes over the listener's mode; made so again in case it does not.
    Socket socket(static_cast<Socket::Native>(accepted));
    NeverBlock(socket);
    return socket;
}

Socket ConnectLoopback(int port)
{
    Socket socket = TcpSocket();
    const sockaddr_in address = LoopbackAddress(port);
    // The reason for the failure is not kept, and the handle is closed as the function returns.
    if (connect(Handle(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Socket();
    return socket;
}

void SendAtOnce(const Socket& socket)
{
    const BOOL on = TRUE;
    setsockopt(Handle(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

namespace {

// The error code is read only after SOCKET_ERROR. A result of 0 from recv is the peer's orderly
// end, and errors other than WSAEWOULDBLOCK count as Closed as well.
IoResult Outcome(int moved)
{
    if (moved > 0)
        return {IoResult::Moved, static_cast<size_t>(moved)};
    if (moved == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK)
        return {IoResult::WouldBlock};
    return {IoResult::Closed};
}

// Winsock moves at most INT_MAX bytes per call.
int Limited(size_t size)
{
    // 1 << 30 is below INT_MAX, so the cast cannot overflow. Larger sizes are cut: of 3 GiB at
    // most 1 GiB moves in one call, and the caller goes on from the byte count in the IoResult.
    return static_cast<int>(std::min<size_t>(size, 1 << 30));
}

} // namespace

IoResult SendSome(const Socket& socket, const char* data, size_t size)
{
    return Outcome(send(Handle(socket), data, Limited(size), 0));
}

IoResult ReceiveSome(const Socket& socket, char* buffer, size_t size)
{
    return Outcome(recv(Handle(socket), buffer, Limited(size), 0));
}

void ShutdownSending(const Socket& socket)
{
    shutdown(Handle(socket), SD_SEND);
}

int WaitForAny(std::initializer_list<WaitItem> items, int timeoutMs)
{
    // Same order as the items, because the position found below is returned as the item's index.
    std::vector<WSAPOLLFD> fds;
    for (const WaitItem& item : items)
        fds.push_back({Handle(item.socket), static_cast<SHORT>(item.writable ? POLLWRNORM : POLLRDNORM), 0});
    const int ready = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs);
    if (ready == SOCKET_ERROR)
        throw LastError("WSAPoll");
    // WSAPoll sets error and hang-up bits without being asked, so any bit makes the item ready,
    // and the first such item wins. After a timeout no bit is set and the loop falls through to
    // -1.
    for (size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents != 0)
            return static_cast<int>(i);
    return -1;
}

} // namespace testsupport
