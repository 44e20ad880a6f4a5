// Feeds any bytes to the Deflate64 inflater, in pieces and with room for
// output of sizes the first two bytes choose. It never reads or writes past
// the buffers it is handed (the sanitizers watch), and with input and room
// it always takes input, makes output or stops.
#include "platform/zip/Inflate64.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// A short stream may stand for gigabytes: the first few tens of MB tell enough.
constexpr uint64_t kMostOutput = 32ull * 1024 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t piece = data[0] % 64 + 1;
    const size_t room = (data[1] % 16) * 97 + 1;
    data += 2;
    size -= 2;
    platform::TInflate64 inflater;
    // Exactly the room, so that AddressSanitizer sees a write past it.
    std::vector<uint8_t> out(room);
    uint64_t made = 0;
    for (size_t at = 0; made < kMostOutput;) {
        const size_t count = std::min(piece, size - at);
        // A copy of its own, so that a read past the piece shows too.
        const std::vector<uint8_t> input(data + at, data + at + count);
        const uint8_t* in = input.data();
        size_t left = count;
        size_t produced = 0;
        const auto status = inflater.Inflate(in, left, out.data(), out.size(), produced);
        if (produced > room || left > count || in != input.data() + (count - left))
            std::abort();
        if (status == platform::TInflate64::TStatus::More && count > 0 && left == count && produced == 0)
            std::abort();
        at += count - left;
        made += produced;
        if (status != platform::TInflate64::TStatus::More || (count == 0 && produced == 0))
            break;
    }
    return 0;
}
