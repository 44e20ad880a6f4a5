/*
 * Holds the socket helpers that need no system call of their own and so are shared by both
 * platforms, built on ListenLoopback, ConnectLoopback, Accept and WaitForAny.
 */
#include "tests/support/Socket.h"

#include <system_error>

namespace testsupport {

Socket& Socket::operator=(Socket&& other) noexcept
{
    if (this != &other) {
        // The inner exchange empties the other socket, the outer one installs its handle here, and
        // the old handle goes to a temporary that closes it.
        Socket gone(std::exchange(socket_, std::exchange(other.socket_, invalid)));
    }
    return *this;
}

int UnusedPort()
{
    // Listened on, then closed: the port is free and refuses.
    return LocalPort(ListenLoopback(0));
}

std::pair<Socket, Socket> ConnectedPair()
{
    const Socket listener = ListenLoopback(0);
    Socket one = ConnectLoopback(LocalPort(listener));
    // The connection completes in the listener's queue, before Accept. Since Accept never blocks,
    // the wait for index 0, the listener, has to come first.
    if (!one.Valid() || WaitForAny({{listener}}, 5000) != 0)
        throw std::system_error(std::make_error_code(std::errc::connection_refused), "connect 127.0.0.1");
    Socket other = Accept(listener);
    if (!other.Valid())
        throw std::system_error(std::make_error_code(std::errc::connection_aborted), "accept");
    // The first socket blocks and the second does not, as ConnectLoopback and Accept make them.
    return {std::move(one), std::move(other)};
}

} // namespace testsupport
