#pragma once
#include "platform/framework/ByteSpan.h"
#include "platform/framework/Errors.h"
#include "platform/framework/Stream.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What went wrong with a request, as far as the reason helps whoever reads it.
enum class THttpFailure {
    hfOther,
    hfUnreachable,        // no connection to the site could be made
    hfStatus,             // the site answered with a status other than a success
    hfUntrusted,          // the site's certificate is not trusted
    hfTooManyRedirects,
    hfStopped,            // the site stopped sending, or sends too slowly to ever finish
    hfCutShort,           // the connection ended before the answer was complete
    hfTooLong,            // the answer is longer than the client accepts
    // A request for ranges got no answer that holds them: a 200 or a 416, a
    // multipart body that does not parse, a part outside the spans asked for,
    // or another total length than the one expected.
    hfRangesRefused,
};

// Any failed request: no connection, no answer in time, a broken connection,
// a body cut short, or an answer other than a success.
class EHttpError : public EPlatformError {
public:
    explicit EHttpError(const std::string& message, THttpFailure kind = THttpFailure::hfOther, int status = 0)
        : EPlatformError(message), Kind(kind), Status(status)
    {
    }
    THttpFailure Kind;
    int Status; // the answer's status code when Kind is hfStatus or hfRangesRefused, else 0
};

enum class TWorkMode { wmRead };

struct THttpResponse {
    int ResponseCode = 0;
    std::string ResponseText;  // the status line, e.g. "HTTP/1.1 200 OK"
    int64_t ContentLength = -1; // -1 when the answer declares no length
    bool Resumed = false;       // a 206 for exactly the rest a Range asked for was taken
    // The validators of the body, empty when the answer has none.
    std::string ETag;
    std::string LastModified;
};

// The rest of a body whose first Start bytes the stream holds already, from
// an answer whose whole body is Total bytes long and whose validator (an
// ETag or a Last-Modified date, as the earlier answer gave it) is IfRange.
struct THttpRange {
    int64_t Start = 0;
    int64_t Total = 0;
    std::string IfRange;
};

// What one request asks beyond the client's settings; nothing of it stays for the next request.
struct THttpRequest {
    int64_t MaxContentLength = 0; // a longer body is an error, found before it is held; 0 takes any length
    // Takes only "200 OK" as a success: for a file that must arrive whole, a
    // 206 Partial Content or 204 No Content fails as hfStatus with its code.
    // A request with a Range still takes the 206 for exactly its rest.
    bool WholeAnswersOnly = false;
    // When set, a Get into a stream adds the header lines "Range" and
    // "If-Range" to ask for the rest only. A 206 answer for exactly that rest
    // goes on after the first Start bytes, its work counts start at Start,
    // and it is read up to the end its Content-Range declares, no further (one
    // that closes sooner is cut short, with or without a Content-Length); a
    // 200 answer starts the stream over; a redirect is followed with the same
    // Range; any other answer, a 206 for another range included, fails.
    std::optional<THttpRange> Range{};
};

// A blocking HTTP/1.1 GET client. While a call waits or data flows, it
// dispatches pending events through the dispatch hook (Dispatch.h) about every
// 10 ms, so the window and its timers stay alive; an OnWork handler or a
// stream write that takes longer holds them up for as long as it takes. Each
// request carries exactly the Host, Accept and User-Agent header lines, no
// cookies and no proxy; only a request for the rest of a body (see
// THttpRequest::Range) or for spans of it (GetRanges) adds Range and If-Range.
class THttpClient {
public:
    bool HandleRedirects = false;
    int RedirectMaximum = 15;
    // ms without incoming data, once connected, before giving up; 0 sets no
    // such limit, though the low-speed check below still ends a stalled request.
    int ReadTimeout = 0;
    int ConnectTimeout = 21000; // ms to establish the connection
    int MaxLineLength = 16384;  // a longer status or header line is an error
    // Fewer than LowSpeedLimit bytes (head and body) per second on average
    // over the latest LowSpeedTime ms is an error, checked from a whole window
    // after the connection on. A site trickling a few bytes now and then would
    // otherwise keep a request alive for months: 1 KiB/s is slower than any
    // link still in use (a 1990s modem moved several), so only a broken or
    // hostile site stays below it for a minute.
    int LowSpeedLimit = 1024;
    int LowSpeedTime = 60000;
    std::string Accept = "text/html, */*";
    std::string UserAgent = "Mozilla/3.0 (compatible; Indy Library)";
#ifdef KALMOOR_TEST_TRUST
    // Test builds only: a PEM file of the authorities to trust instead of the
    // system's, so tests can reach an https server they set up themselves.
    // Certificates so trusted are not checked for revocation.
    std::string TestAuthorities;
#endif

    // Called while a success answer's body is read, after each read of the
    // connection for the bytes it brought, in blocks of at most 32768 bytes,
    // each time before the block is written. The count is of the body's bytes
    // so far, this block's included: from 0 for each request, from Range's
    // Start for the rest of a body.
    std::function<void(TWorkMode mode, int64_t workCount)> OnWork;
    // Called once a success answer's body is complete.
    std::function<void(TWorkMode mode)> OnWorkEnd;

    // Both raise EHttpError when the request fails, a success answer with a
    // Content-Length other than one plain decimal number included; what the
    // stream, OnWork or OnWorkEnd raises passes through as it is, and libcurl
    // that cannot set up a transfer raises EPlatformError.
    // Returns the body of the success answer, byte for byte.
    std::string Get(const std::string& url, const THttpRequest& request = {});
    // Writes the body of the success answer into the stream from its start,
    // sizing it first to the declared length, if any (see THttpRequest::Range
    // for the rest of a body). After a failure it keeps what had arrived, and
    // the declared size if one was set.
    void Get(const std::string& url, TStream& stream, const THttpRequest& request = {});

    // Asks for several spans of one body in one request ("Range: bytes=0-99,200-299"),
    // with If-Range when `ifRange` (an ETag or a Last-Modified date) is not
    // empty. The spans must be sorted, non-empty, apart and within `total`
    // (else std::invalid_argument); `request` may not ask for a Range of its
    // own, and its MaxContentLength bounds the answer's whole body. The 206
    // answer, one part with a Content-Range or a multipart/byteranges body, is
    // handed to `part` as it arrives, as (offset in the whole body, bytes,
    // count), in order, every byte at most once and within an asked span;
    // nothing is held beyond a block. A server may send fewer parts than
    // spans, or smaller ones: the returned spans are the parts that arrived,
    // each whole, in order. OnWork counts the parts' bytes, from 0; OnWorkEnd
    // and Response() are as for Get. Raises EHttpError: hfRangesRefused with
    // the status for a 200 (stopped at its head, its body never read), a 416
    // or another success, and without one for a body that does not parse or a
    // part outside the spans, out of order or of another total than `total`;
    // hfCutShort for an answer cut short, after `part` got what had arrived.
    using TPartHandler = std::function<void(uint64_t offset, const char* data, size_t count)>;
    std::vector<TByteSpan> GetRanges(const std::string& url, const std::vector<TByteSpan>& spans,
                                     const std::string& ifRange, uint64_t total, const TPartHandler& part,
                                     const THttpRequest& request = {});

    const THttpResponse& Response() const { return response_; }
    // The stream receiving the current answer's body; valid while a call runs.
    TStream* ResponseContentStream() const { return contentStream_; }

private:
    template <typename Perform>
    void Follow(const std::string& url, const Perform& perform);

    THttpResponse response_;
    TStream* contentStream_ = nullptr;
};

} // namespace platform
