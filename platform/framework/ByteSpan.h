#pragma once
#include <cstdint>

namespace platform {

// A run of bytes of a file: [Start, End).
struct TByteSpan {
    uint64_t Start = 0;
    uint64_t End = 0;
    uint64_t Length() const { return End - Start; }
    friend bool operator==(const TByteSpan&, const TByteSpan&) = default;
};

} // namespace platform
