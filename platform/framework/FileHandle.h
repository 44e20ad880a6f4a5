#pragma once
#include <cstdint>

namespace platform {

// Owns an open file, folder or shared memory object: a POSIX file descriptor
// or a Windows HANDLE; closed when it goes. An invalid one holds -1.
class TFileHandle {
public:
    TFileHandle() = default;
    explicit TFileHandle(std::intptr_t native) : native_(native) {}
    ~TFileHandle() { Close(); }
    TFileHandle(TFileHandle&& other) noexcept : native_(other.native_) { other.native_ = Invalid; }
    TFileHandle& operator=(TFileHandle&& other) noexcept
    {
        if (this != &other) {
            Close();
            native_ = other.native_;
            other.native_ = Invalid;
        }
        return *this;
    }

    std::intptr_t Native() const { return native_; }
    explicit operator bool() const { return native_ != Invalid; }
    // Closes now and returns 0 or the system's error code, so that a late
    // write error is seen.
    int Close();

private:
    // What both systems' calls return for no file.
    static constexpr std::intptr_t Invalid = -1;
    std::intptr_t native_ = Invalid;
};

} // namespace platform
