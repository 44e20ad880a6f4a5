#pragma once
// The body of a 206 to a request for several spans; used only inside the HTTP layer.
#include "platform/http/HeadLines.h"
#include "platform/http/HttpClient.h"
#include "platform/http/Multipart.h"

#include <optional>
#include <vector>

namespace platform::http {

// What GetRanges asks for, and where the parts go.
struct TRangesAsk {
    const std::vector<TByteSpan>& spans; // sorted, non-empty, apart
    const std::string& ifRange;
    uint64_t total;
    const THttpClient::TPartHandler& part;
    std::vector<TByteSpan> received{}; // the parts that arrived whole, in order
};

// Reads a 206's body, one part or multipart/byteranges as its head says, and
// hands each part's bytes on, after the work report for them. A part must lie
// within one asked span, after the one before, in a body of the asked total.
class TRangeAnswer {
public:
    // Raises EHttpError (hfRangesRefused) for a head that does not fit the request.
    TRangeAnswer(TRangesAsk& ask, const THead& head, const decltype(THttpClient::OnWork)& work);
    // The multipart reader's handlers point here.
    TRangeAnswer(const TRangeAnswer&) = delete;
    TRangeAnswer& operator=(const TRangeAnswer&) = delete;

    // Takes the body's next bytes; raises as the constructor does, and passes on
    // what the handlers raise. Bytes past the body's end are left alone.
    void Feed(const char* data, size_t count);
    // Whether the body is complete: its last part, or its closing delimiter, is read.
    bool Complete() const;

private:
    void Check(const TBodyPart& part);
    void Deliver(uint64_t offset, const char* data, size_t count);

    TRangesAsk& ask_;
    const decltype(THttpClient::OnWork)& work_;
    std::optional<TMultipartReader> multipart_;
    TByteSpan current_;   // the part being read
    uint64_t left_ = 0;   // one part: its bytes still to come
    int64_t delivered_ = 0;
};

} // namespace platform::http
