// Feeds arbitrary bytes, cut at line ends as curl cuts them, to the reader of
// answer heads, and checks what it keeps against what it was given.
#include "platform/http/HeadLines.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace platform::http;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks the line limit, so short limits get their share.
    if (size == 0)
        return 0;
    const size_t maxLength = data[0] < 128 ? data[0] : 16384;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

    THead head;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
        rest.remove_prefix(line.size());
        const THead before = head;
        switch (ReadHeadLine(line, maxLength, head)) {
        case THeadLine::TooLong:
            Check(line.size() > maxLength);
            Check(head.statusLine == before.statusLine && head.location == before.location &&
                  head.contentLength == before.contentLength);
            break;
        case THeadLine::Status:
            Check(head.statusLine.rfind("HTTP/", 0) == 0 && head.statusLine.size() <= maxLength);
            Check(head.code == 0 || (head.code >= 100 && head.code <= 999));
            Check(head.location.empty() && head.contentLength == -1 && !head.chunked);
            break;
        case THeadLine::Field:
            Check(head.statusLine == before.statusLine && head.location.size() <= maxLength);
            break;
        case THeadLine::End:
            Check(line.find_first_not_of(" \t\r\n") == std::string_view::npos);
            break;
        }
    }
    return 0;
}
