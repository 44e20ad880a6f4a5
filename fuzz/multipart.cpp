// Feeds arbitrary bytes to the multipart/byteranges reader, once whole and
// once in pieces of a size the first byte picks, and checks that both give
// the same parts and bytes and the same end, every byte handed on inside its
// part, at the offset after the one before, and a part begun only once the
// one before is complete.
#include "platform/http/HttpClient.h"
#include "platform/http/Multipart.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace platform;
using namespace platform::http;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

struct TOutcome {
    std::string events;
    std::string failure;
    bool complete = false;
};

TOutcome Read(std::string_view body, size_t pieceSize)
{
    TOutcome outcome;
    TBodyPart part;
    uint64_t next = 0;
    bool inPart = false;
    TMultipartReader reader(
        "B1",
        [&](const TBodyPart& started) {
            Check(!inPart);
            Check(started.First <= started.Last && started.Last < started.Total);
            part = started;
            next = started.First;
            inPart = true;
            outcome.events += "[" + std::to_string(started.First) + "-" + std::to_string(started.Last) + "/" +
                              std::to_string(started.Total) + "]";
        },
        [&](uint64_t offset, const char* data, size_t count) {
            Check(inPart && count > 0 && offset == next && offset + count - 1 <= part.Last);
            next += count;
            inPart = next <= part.Last;
            outcome.events.append(data, count);
        });
    try {
        for (size_t at = 0; at < body.size() && !reader.Complete(); at += pieceSize) {
            const size_t count = std::min(pieceSize, body.size() - at);
            const size_t taken = reader.Feed(body.data() + at, count);
            Check(taken <= count && (taken == count || reader.Complete()));
        }
    } catch (const EHttpError& error) {
        Check(error.Kind == THttpFailure::hfRangesRefused);
        outcome.failure = error.what();
    }
    outcome.complete = reader.Complete();
    Check(!outcome.complete || !inPart);
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t pieceSize = data[0] % 64 + 1;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    const TOutcome whole = Read(body, body.size() + 1);
    const TOutcome pieces = Read(body, pieceSize);
    Check(whole.events == pieces.events && whole.failure == pieces.failure && whole.complete == pieces.complete);
    // Every body's content type yields a boundary a reader can be made with, or none.
    const std::string boundary = ByteRangesBoundary(body.substr(0, 200));
    Check(boundary.size() <= 70);
    return 0;
}
