/*
 * Keeps a position and a size for two streams without a file: one stores its bytes in a string,
 * the other only counts them.
 */
#include "platform/framework/Stream.h"

#include <algorithm>
#include <cstring>

namespace platform {

void TMemoryStream::SetSize(int64_t size)
{
    bytes_.resize(static_cast<size_t>(size));
    position_ = std::min(position_, size);
}

void TMemoryStream::Write(const char* data, size_t count)
{
    const auto end = static_cast<size_t>(position_) + count;
    if (end > bytes_.size())
        bytes_.resize(end);
    std::memcpy(bytes_.data() + position_, data, count);
    position_ = static_cast<int64_t>(end);
}

size_t TMemoryStream::Read(char* data, size_t count)
{
    // Limiting the position to the size keeps this unsigned subtraction from wrapping.
    const auto available = bytes_.size() - std::min(bytes_.size(), static_cast<size_t>(position_));
    count = std::min(count, available);
    std::memcpy(data, bytes_.data() + position_, count);
    position_ += static_cast<int64_t>(count);
    return count;
}

void TNullStream::SetSize(int64_t size)
{
    size_ = size;
    position_ = std::min(position_, size);
}

void TNullStream::Write(const char*, size_t count)
{
    position_ += static_cast<int64_t>(count);
    // Writing inside a size set ahead leaves it alone: set to 100, a first write of 30 gives
    // position 30 and size 100.
    size_ = std::max(size_, position_);
}

} // namespace platform
