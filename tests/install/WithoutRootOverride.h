#pragma once

// Takes from the calling thread, while it lives, root's right to write into
// folders whose mode forbids it, so that a test run as root meets read-only
// folders the way a player does. Does nothing for other users.
class TWithoutRootOverride {
public:
    TWithoutRootOverride();
    ~TWithoutRootOverride();
    TWithoutRootOverride(const TWithoutRootOverride&) = delete;
    TWithoutRootOverride& operator=(const TWithoutRootOverride&) = delete;

private:
    bool dropped_ = false;
};
