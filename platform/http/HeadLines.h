#pragma once
// Reading the lines of an answer's head; used only inside the HTTP layer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::http {

// What a head has said so far. A status line starts a new head: a 1xx
// answer is followed by the real one, whose fields count alone.
struct THead {
    std::string statusLine; // e.g. "HTTP/1.1 200 OK"
    int code = 0;           // 0 when the status line carries no valid code
    // -1 when absent; a number past 64 bits saturates, as no body is that long.
    int64_t contentLength = -1;
    // A Content-Length other than digits only, or two that disagree: no length can be trusted.
    bool lengthInvalid = false;
    bool chunked = false;
    std::string location;
    std::string etag;
    std::string lastModified;
    std::string contentType;
    // "Content-Range: bytes first-last/total"; -1 when absent or not of that form.
    int64_t rangeFirst = -1;
    int64_t rangeLast = -1;
    int64_t rangeTotal = -1;
};

enum class THeadLine { Status, Field, End, TooLong };

// Takes one line as received, line end included, into the head. A line
// longer than maxLength, once trimmed, is refused and changes nothing.
THeadLine ReadHeadLine(std::string_view line, size_t maxLength, THead& head);

} // namespace platform::http
