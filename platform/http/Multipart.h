#pragma once
// Reading a multipart/byteranges body as it arrives; used only inside the HTTP layer.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform::http {

// The boundary a Content-Type of "multipart/byteranges" names, quoted or not;
// empty for any other type, or a boundary that is empty, longer than 70
// characters or of characters a boundary may not hold.
std::string ByteRangesBoundary(std::string_view contentType);

// One part of the body, as its own Content-Range gives it: bytes First to Last
// of a body Total bytes long, Last included.
struct TBodyPart {
    uint64_t First = 0;
    uint64_t Last = 0;
    uint64_t Total = 0;
};

// Takes the bytes of a multipart/byteranges body in pieces of any size and
// hands on each part's bytes with their offset in the whole body. A part's
// length is the one its Content-Range declares, and the delimiter must follow
// right after it, so no byte is ever handed on as another one. The body may
// start with a blank line before the first delimiter, but carries no other
// preamble; what follows the closing delimiter is not read.
class TMultipartReader {
public:
    // `part` is called once a part's header block is read, before its bytes,
    // and may raise to refuse it; `data` gets the part's bytes, in order.
    using TPartHandler = std::function<void(const TBodyPart& part)>;
    using TDataHandler = std::function<void(uint64_t offset, const char* data, size_t count)>;
    static constexpr size_t kMaxHeaderBlock = 16384;

    TMultipartReader(std::string boundary, TPartHandler part, TDataHandler data);

    // Takes the next bytes of the body. Raises EHttpError (hfRangesRefused) at
    // the first that does not fit, a part header block longer than
    // kMaxHeaderBlock or one without a valid Content-Range included; what the
    // handlers raise passes through. Returns the count taken: fewer than given
    // only once the closing delimiter is read.
    size_t Feed(const char* data, size_t count);
    // Whether the closing delimiter was read: the body is complete.
    bool Complete() const { return state_ == State::Done; }

private:
    enum class State { Opening, Delimiter, AfterDelimiter, Headers, Data, Done };

    bool Match(char byte);
    void AfterDelimiter(char byte);
    void Header(char byte);
    void PartHeadersRead();

    const std::string delimiter_; // "\r\n--" and the boundary
    TPartHandler part_;
    TDataHandler data_;
    State state_ = State::Opening;
    size_t matched_ = 0;   // bytes of delimiter_ matched so far
    std::string line_;     // the rest of the delimiter line, or the part's header block so far
    uint64_t offset_ = 0;  // where the current part's next byte goes in the body
    uint64_t left_ = 0;    // the current part's bytes still to come
};

} // namespace platform::http
