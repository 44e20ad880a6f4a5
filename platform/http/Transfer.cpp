#include "platform/http/Transfer.h"
#include "platform/framework/Dispatch.h"
#include "platform/http/CurlHandles.h"
#include "platform/http/HeadLines.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <optional>

namespace platform::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kBlockSize = 32768;
constexpr auto kPumpInterval = std::chrono::milliseconds(5);
constexpr int kPollMs = 10;

THttpFailure FailureOf(CURLcode code, bool connected)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return THttpFailure::hfUnreachable;
    case CURLE_OPERATION_TIMEDOUT:
        return connected ? THttpFailure::hfStopped : THttpFailure::hfUnreachable;
    case CURLE_PEER_FAILED_VERIFICATION:
        return THttpFailure::hfUntrusted;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
        return THttpFailure::hfCutShort;
    default:
        return THttpFailure::hfOther;
    }
}

// Everything one request learns while curl calls back.
class Request {
public:
    // Exactly one of `stream` and `ranges` is set.
    Request(const THttpClient& client, const THttpRequest& request, std::string url, TStream* stream,
            TRangesAsk* ranges, THttpResponse& response)
        : client_(client), request_(request), url_(std::move(url)), stream_(stream), ranges_(ranges),
          response_(response)
    {
    }

    TransferResult Run();

private:
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    static int OnConnected(void* self, char*, char*, int, int);

    size_t Header(std::string_view line);
    size_t Body(const char* data, size_t count);
    void Flush();
    void HeadComplete();
    // Whether a success answer to a request for a range may be taken, and how.
    bool TakeRange(int code);
    // Whether an answer to a request for spans may be taken: a 206 whose head fits them.
    bool TakeParts(int code);
    void Configure(CURL* easy, const curl::HeaderList& headers, char* errorBuffer);
    void Fail(const std::string& message, THttpFailure kind = THttpFailure::hfOther, int status = 0)
    {
        failure_ = EHttpError(message, kind, status);
    }
    bool TooLong(size_t more);
    void Count(size_t bytes);
    void CheckSpeed(Clock::time_point now);

    const THttpClient& client_;
    const THttpRequest& request_;
    std::string url_;
    TStream* stream_;
    TRangesAsk* ranges_;
    THttpResponse& response_;
    std::optional<TRangeAnswer> parts_; // the body of a 206 taken for ranges_

    THead head_;

    bool accepted_ = false; // a success head was read: the body is ours
    TransferResult result_;
    std::optional<EHttpError> failure_;
    std::exception_ptr error_;
    int64_t workCount_ = 0;
    std::string block_; // body bytes of the current read, not yet reported
    // Where a 206 taken for a range ends, as its Content-Range declares; -1 for any other body.
    int64_t end_ = -1;
    bool ended_ = false; // the body reached end_: curl is stopped there, and the answer is complete
    bool connected_ = false;
    Clock::time_point lastData_ = Clock::now();
    Clock::time_point lastPump_ = Clock::now();
    // The bytes of the low-speed check, by tenths of its window, latest last.
    Clock::time_point connectedAt_ = Clock::now();
    std::deque<std::pair<Clock::time_point, int64_t>> received_;
    bool paused_ = false;
};

// Nothing may be thrown through libcurl's C frames: what a callback raises
// (out of memory, say) ends the transfer and is raised once curl has returned.
size_t Request::OnHeader(char* data, size_t size, size_t count, void* self)
{
    auto* request = static_cast<Request*>(self);
    try {
        return request->Header(std::string_view(data, size * count));
    } catch (...) {
        request->error_ = std::current_exception();
        return 0;
    }
}

size_t Request::OnBody(char* data, size_t size, size_t count, void* self)
{
    auto* request = static_cast<Request*>(self);
    try {
        return request->Body(data, size * count);
    } catch (...) {
        request->error_ = std::current_exception();
        return 0;
    }
}

int Request::OnConnected(void* self, char*, char*, int, int)
{
    auto* request = static_cast<Request*>(self);
    request->connected_ = true;
    request->lastData_ = request->connectedAt_ = Clock::now();
    return CURL_PREREQFUNC_OK;
}

size_t Request::Header(std::string_view line)
{
    lastData_ = Clock::now();
    Count(line.size());
    switch (ReadHeadLine(line, static_cast<size_t>(client_.MaxLineLength), head_)) {
    case THeadLine::TooLong:
        Fail("Max line length exceeded");
        return 0;
    case THeadLine::Status:
        response_.ResponseText = head_.statusLine;
        response_.ResponseCode = head_.code;
        return line.size();
    case THeadLine::End:
        HeadComplete();
        return failure_ || result_.redirect ? 0 : line.size();
    case THeadLine::Field:
        break;
    }
    return line.size();
}

void Request::HeadComplete()
{
    const int code = response_.ResponseCode;
    if (code >= 100 && code < 200)
        return; // an interim answer; the real head follows
    // A request for a range takes a 206 for exactly that range or a 200 (TakeRange).
    if (code >= 200 && code < 300 && (code == 200 || request_.Range || ranges_ || !request_.WholeAnswersOnly)) {
        if (head_.lengthInvalid) {
            Fail("Invalid Content-Length: value");
            return;
        }
        response_.ContentLength = head_.chunked ? -1 : head_.contentLength;
        response_.ETag = head_.etag;
        response_.LastModified = head_.lastModified;
        if (request_.Range && !TakeRange(code))
            return;
        if (ranges_ && !TakeParts(code))
            return;
        accepted_ = true;
        if (TooLong(0) || ranges_)
            return;
        try {
            if (response_.Resumed)
                stream_->SetSize(request_.Range->Total);
            else if (response_.ContentLength > 0)
                stream_->SetSize(response_.ContentLength);
        } catch (...) {
            error_ = std::current_exception();
        }
        return;
    }
    if (ranges_ && code == 416) {
        Fail(response_.ResponseText, THttpFailure::hfRangesRefused, code);
        return;
    }
    const std::string& location = head_.location;
    const bool redirect = code >= 300 && code < 400 && code != 304 && !location.empty();
    if (!redirect || !client_.HandleRedirects) {
        Fail(response_.ResponseText, THttpFailure::hfStatus, code);
        return;
    }
    // Only plain web addresses may be followed: a redirect must not reach files or other protocols.
    curl::Url target;
    if (!target.Set(url_)) {
        Fail("Invalid redirect location: " + location);
        return;
    }
    const std::string fromScheme = target.Get(CURLUPART_SCHEME);
    if (!target.Set(location)) {
        Fail("Invalid redirect location: " + location);
        return;
    }
    const std::string scheme = target.Get(CURLUPART_SCHEME);
    if (scheme != "http" && scheme != "https") {
        Fail("Redirect to an unsupported protocol refused: " + location);
        return;
    }
    // What came over a verified connection must not continue over one anybody on the way can answer for.
    if (fromScheme == "https" && scheme == "http") {
        Fail("Redirect from https to http refused: " + location);
        return;
    }
    result_.redirect = true;
    result_.location = target.Get(CURLUPART_URL);
}

bool Request::TakeRange(int code)
{
    const THttpRange& range = *request_.Range;
    if (code == 206 && head_.rangeFirst == range.Start && head_.rangeTotal == range.Total &&
        head_.rangeLast == range.Total - 1 && !head_.chunked &&
        (head_.contentLength < 0 || head_.contentLength == range.Total - range.Start)) {
        workCount_ = range.Start;
        end_ = range.Total;
        response_.Resumed = true;
        return true;
    }
    if (code == 200) {
        // The site sends the whole body: what the stream held is of another one, or no use.
        try {
            stream_->SetSize(0);
            stream_->Seek(0);
        } catch (...) {
            error_ = std::current_exception();
        }
        return true;
    }
    Fail(response_.ResponseText, THttpFailure::hfStatus, response_.ResponseCode);
    return false;
}

bool Request::TakeParts(int code)
{
    // Failing here ends the transfer at the head: a whole body is never read.
    if (code != 206) {
        Fail("A request for ranges answered with " + response_.ResponseText, THttpFailure::hfRangesRefused, code);
        return false;
    }
    try {
        parts_.emplace(*ranges_, head_, client_.OnWork);
    } catch (const EHttpError& error) {
        failure_ = error;
        return false;
    }
    return true;
}

size_t Request::Body(const char* data, size_t count)
{
    lastData_ = Clock::now();
    if (!accepted_ || error_)
        return 0;
    // curl reads for as long as data keeps coming; pausing hands control back
    // so events are dispatched, and curl offers this piece again afterwards.
    if (lastData_ - lastPump_ >= kPumpInterval) {
        paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // A 206 ends where its Content-Range says: what follows is no part of the body.
    const int64_t taken = workCount_ + static_cast<int64_t>(block_.size());
    const size_t wanted = end_ < 0 ? count : static_cast<size_t>(std::min<int64_t>(count, end_ - taken));
    if (TooLong(wanted))
        return 0;
    Count(count);
    // curl hands a read over in pieces of any size; reports go per read, and
    // never for more than one block, so a piece may end one block and start the next.
    for (size_t done = 0; done < wanted;) {
        const size_t take = std::min(wanted - done, static_cast<size_t>(kBlockSize) - block_.size());
        block_.append(data + done, take);
        done += take;
        if (block_.size() == static_cast<size_t>(kBlockSize))
            Flush();
        if (error_ || failure_ || ended_)
            return 0;
    }
    // Taking less than curl offers stops the transfer; Run then counts it complete.
    ended_ = ended_ || (end_ >= 0 && taken + static_cast<int64_t>(wanted) == end_);
    return ended_ ? 0 : count;
}

// Whether the body, with `more` bytes on top of those taken, or its declared
// length passes the client's limit; if so, the request fails.
bool Request::TooLong(size_t more)
{
    const int64_t limit = request_.MaxContentLength;
    const int64_t taken = workCount_ + static_cast<int64_t>(block_.size() + more);
    if (limit <= 0 || (taken <= limit && response_.ContentLength <= limit))
        return false;
    Fail("Answer longer than " + std::to_string(limit) + " bytes", THttpFailure::hfTooLong);
    return true;
}

void Request::Count(size_t bytes)
{
    const auto tenth = std::chrono::milliseconds(client_.LowSpeedTime) / 10;
    if (received_.empty() || lastData_ - received_.back().first >= tenth)
        received_.emplace_back(lastData_, 0);
    received_.back().second += static_cast<int64_t>(bytes);
}

// The average over the latest window, not the count per window: pieces just
// large enough for each window would keep a transfer alive at any slowness.
void Request::CheckSpeed(Clock::time_point now)
{
    const auto window = std::chrono::milliseconds(client_.LowSpeedTime);
    if (!connected_ || now - connectedAt_ < window)
        return;
    while (!received_.empty() && now - received_.front().first > window)
        received_.pop_front();
    int64_t bytes = 0;
    for (const auto& [at, count] : received_)
        bytes += count;
    if (bytes * 1000 < int64_t{client_.LowSpeedLimit} * client_.LowSpeedTime)
        throw EHttpError("Less than " + std::to_string(client_.LowSpeedLimit) + " bytes per second received over " +
                             std::to_string(client_.LowSpeedTime) + " ms",
                         THttpFailure::hfStopped);
}

void Request::Flush()
{
    if (block_.empty() || error_ || failure_)
        return;
    try {
        workCount_ += static_cast<int64_t>(block_.size());
        if (parts_) {
            // The parts' bytes are reported as they are handed on, without the multipart framing.
            try {
                parts_->Feed(block_.data(), block_.size());
                ended_ = parts_->Complete();
            } catch (const EHttpError& error) {
                failure_ = error;
            }
        } else {
            if (client_.OnWork)
                client_.OnWork(TWorkMode::wmRead, workCount_);
            stream_->Write(block_.data(), block_.size());
        }
    } catch (...) {
        error_ = std::current_exception();
    }
    block_.clear();
}

void Request::Configure(CURL* easy, const curl::HeaderList& headers, char* errorBuffer)
{
    curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // An empty proxy turns proxies off, including those named in the environment.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kBlockSize);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client_.ConnectTimeout));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Request::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Request::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Request::OnConnected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
#ifdef KALMOOR_TEST_TRUST
    if (!client_.TestAuthorities.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, client_.TestAuthorities.c_str());
        // A test authority publishes no revocation list: Windows would refuse
        // every certificate it signs as one whose revocation is unknown.
        curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE));
    }
#endif
}

TransferResult Request::Run()
{
    curl::Easy easy;
    curl::Multi multi;
    curl::HeaderList headers;
    // Only these two lines besides Host: curl's own User-Agent option would put it before Accept.
    headers.Append("Accept: " + client_.Accept);
    headers.Append("User-Agent: " + client_.UserAgent);
    if (request_.Range) {
        headers.Append("Range: bytes=" + std::to_string(request_.Range->Start) + "-");
        headers.Append("If-Range: " + request_.Range->IfRange);
    }
    if (ranges_) {
        std::string range = "Range: bytes=";
        for (const TByteSpan& span : ranges_->spans)
            range += std::to_string(span.Start) + "-" + std::to_string(span.End - 1) + ",";
        range.pop_back();
        headers.Append(range);
        if (!ranges_->ifRange.empty())
            headers.Append("If-Range: " + ranges_->ifRange);
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Configure(easy.get(), headers, errorBuffer);

    const curl::Attachment attachment(multi, easy);
    for (int running = 1;;) {
        if (const CURLMcode code = curl_multi_perform(multi.get(), &running))
            throw EHttpError(curl_multi_strerror(code));
        Flush();
        if (error_)
            std::rethrow_exception(error_);
        if (failure_)
            break;
        // A body that ended inside curl_easy_pause leaves curl waiting for more.
        if (!running || ended_)
            break;
        const auto now = Clock::now();
        if (client_.ReadTimeout > 0 && connected_ &&
            now - lastData_ > std::chrono::milliseconds(client_.ReadTimeout))
            throw EHttpError("Read timed out", THttpFailure::hfStopped);
        CheckSpeed(now);
        if (now - lastPump_ >= kPumpInterval || paused_) {
            ProcessMessages();
            lastPump_ = Clock::now();
        }
        if (paused_) {
            paused_ = false;
            curl_easy_pause(easy.get(), CURLPAUSE_CONT);
            continue;
        }
        int ready = 0;
        curl_multi_poll(multi.get(), nullptr, 0, kPollMs, &ready);
    }

    CURLcode code = CURLE_OK;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
        if (message->msg == CURLMSG_DONE)
            code = message->data.result;

    if (failure_)
        throw *failure_;
    if (result_.redirect)
        return result_;
    if (code == CURLE_WRITE_ERROR && ended_)
        code = CURLE_OK;
    if (code != CURLE_OK)
        throw EHttpError(errorBuffer[0] ? errorBuffer : curl_easy_strerror(code), FailureOf(code, connected_));
    if (!accepted_)
        throw EHttpError("Connection closed gracefully", THttpFailure::hfCutShort);
    // Without a Content-Length only the Content-Range, or the closing delimiter, tells a 206 ended too soon.
    if (parts_ && !ended_)
        throw EHttpError("transfer closed before the last part was complete", THttpFailure::hfCutShort);
    if (end_ >= 0 && !ended_)
        throw EHttpError("transfer closed with " + std::to_string(end_ - workCount_) + " bytes remaining to read",
                         THttpFailure::hfCutShort);
    if (client_.OnWorkEnd)
        client_.OnWorkEnd(TWorkMode::wmRead);
    return result_;
}

} // namespace

TransferResult Perform(const THttpClient& client, const THttpRequest& request, const std::string& url,
                       TStream& stream, THttpResponse& response)
{
    return Request(client, request, url, &stream, nullptr, response).Run();
}

TransferResult PerformRanges(const THttpClient& client, const THttpRequest& request, const std::string& url,
                             TRangesAsk& ask, THttpResponse& response)
{
    return Request(client, request, url, nullptr, &ask, response).Run();
}

} // namespace platform::http
