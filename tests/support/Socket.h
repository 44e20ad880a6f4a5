#pragma once
#include <string>

namespace testsupport {

// Owns one file descriptor; closes it when it goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept;
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A listening TCP socket on 127.0.0.1; port 0 picks a free one.
// Throws std::system_error when it cannot be had.
Fd ListenLoopback(int port);
int LocalPort(const Fd& socket);
// A connected socket, or an invalid Fd when nothing accepts on the port.
Fd ConnectLoopback(int port);
// A loopback port that nothing listens on right now.
int UnusedPort();

} // namespace testsupport
