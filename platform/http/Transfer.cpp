#include "platform/http/Transfer.h"
#include "platform/http/AntiFreeze.h"
#include "platform/http/CurlHandles.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>

namespace platform::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kBlockSize = 32768;
constexpr auto kPumpInterval = std::chrono::milliseconds(5);
constexpr int kPollMs = 10;

std::string Trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Everything one request learns while curl calls back.
class Request {
public:
    Request(const THttpClient& client, std::string url, TStream& stream, THttpResponse& response)
        : client_(client), url_(std::move(url)), stream_(stream), response_(response)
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
    void Configure(CURL* easy, const curl::HeaderList& headers, char* errorBuffer);
    void Fail(std::string message) { failure_ = std::move(message); }

    const THttpClient& client_;
    std::string url_;
    TStream& stream_;
    THttpResponse& response_;

    // Per status line; a 1xx head is followed by another one.
    std::string location_;
    int64_t declaredLength_ = -1;
    bool chunked_ = false;

    bool accepted_ = false; // a success head was read: the body is ours
    TransferResult result_;
    std::optional<std::string> failure_;
    std::exception_ptr error_;
    int64_t workCount_ = 0;
    std::string block_; // body bytes of the current read, not yet reported
    bool connected_ = false;
    Clock::time_point lastData_ = Clock::now();
    Clock::time_point lastPump_ = Clock::now();
    bool paused_ = false;
};

size_t Request::OnHeader(char* data, size_t size, size_t count, void* self)
{
    return static_cast<Request*>(self)->Header(std::string_view(data, size * count));
}

size_t Request::OnBody(char* data, size_t size, size_t count, void* self)
{
    return static_cast<Request*>(self)->Body(data, size * count);
}

int Request::OnConnected(void* self, char*, char*, int, int)
{
    auto* request = static_cast<Request*>(self);
    request->connected_ = true;
    request->lastData_ = Clock::now();
    return CURL_PREREQFUNC_OK;
}

size_t Request::Header(std::string_view line)
{
    lastData_ = Clock::now();
    const std::string text = Trimmed(line);
    if (text.size() > static_cast<size_t>(client_.MaxLineLength)) {
        Fail("Max line length exceeded");
        return 0;
    }
    if (text.rfind("HTTP/", 0) == 0) {
        response_.ResponseText = text;
        const auto blank = text.find(' ');
        response_.ResponseCode = blank == std::string::npos ? 0 : std::atoi(text.c_str() + blank + 1);
        location_.clear();
        declaredLength_ = -1;
        chunked_ = false;
        return line.size();
    }
    if (text.empty()) {
        HeadComplete();
        return failure_ || result_.redirect ? 0 : line.size();
    }
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        return line.size();
    const std::string name = text.substr(0, colon);
    const std::string value = Trimmed(std::string_view(text).substr(colon + 1));
    if (curl_strequal(name.c_str(), "Content-Length"))
        declaredLength_ = std::strtoll(value.c_str(), nullptr, 10);
    else if (curl_strequal(name.c_str(), "Transfer-Encoding"))
        chunked_ = !curl_strequal(value.c_str(), "identity");
    else if (curl_strequal(name.c_str(), "Location"))
        location_ = value;
    return line.size();
}

void Request::HeadComplete()
{
    const int code = response_.ResponseCode;
    if (code >= 100 && code < 200)
        return; // an interim answer; the real head follows
    if (code >= 200 && code < 300) {
        accepted_ = true;
        response_.ContentLength = chunked_ ? -1 : declaredLength_;
        try {
            if (response_.ContentLength > 0)
                stream_.SetSize(response_.ContentLength);
        } catch (...) {
            error_ = std::current_exception();
        }
        return;
    }
    const bool redirect = code >= 300 && code < 400 && code != 304 && !location_.empty();
    if (!redirect || !client_.HandleRedirects) {
        Fail(response_.ResponseText);
        return;
    }
    // Only plain web addresses may be followed: a redirect must not reach files or other protocols.
    curl::Url target;
    if (!target.Set(url_)) {
        Fail("Invalid redirect location: " + location_);
        return;
    }
    const std::string fromScheme = target.Get(CURLUPART_SCHEME);
    if (!target.Set(location_)) {
        Fail("Invalid redirect location: " + location_);
        return;
    }
    const std::string scheme = target.Get(CURLUPART_SCHEME);
    if (scheme != "http" && scheme != "https") {
        Fail("Redirect to an unsupported protocol refused: " + location_);
        return;
    }
    // What came over a verified connection must not continue over one anybody on the way can answer for.
    if (fromScheme == "https" && scheme == "http") {
        Fail("Redirect from https to http refused: " + location_);
        return;
    }
    result_.redirect = true;
    result_.location = target.Get(CURLUPART_URL);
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
    // curl hands a read over in pieces of any size; reports go per read, and
    // never for more than one block, so a piece may end one block and start the next.
    for (size_t taken = 0; taken < count;) {
        const size_t take = std::min(count - taken, static_cast<size_t>(kBlockSize) - block_.size());
        block_.append(data + taken, take);
        taken += take;
        if (block_.size() == static_cast<size_t>(kBlockSize))
            Flush();
        if (error_)
            return 0;
    }
    return count;
}

void Request::Flush()
{
    if (block_.empty() || error_)
        return;
    try {
        workCount_ += static_cast<int64_t>(block_.size());
        if (client_.OnWork)
            client_.OnWork(TWorkMode::wmRead, workCount_);
        stream_.Write(block_.data(), block_.size());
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
    if (!client_.TestAuthorities.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, client_.TestAuthorities.c_str());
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
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Configure(easy.get(), headers, errorBuffer);

    const curl::Attachment attachment(multi, easy);
    for (int running = 1;;) {
        if (const CURLMcode code = curl_multi_perform(multi.get(), &running))
            throw EHttpError(curl_multi_strerror(code));
        Flush();
        if (error_)
            std::rethrow_exception(error_);
        if (!running)
            break;
        const auto now = Clock::now();
        if (client_.ReadTimeout > 0 && connected_ &&
            now - lastData_ > std::chrono::milliseconds(client_.ReadTimeout))
            throw EHttpError("Read timed out");
        if (now - lastPump_ >= kPumpInterval || paused_) {
            TAntiFreeze::DoProcess();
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
        throw EHttpError(*failure_);
    if (result_.redirect)
        return result_;
    if (code != CURLE_OK)
        throw EHttpError(errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
    if (!accepted_)
        throw EHttpError("Connection closed gracefully");
    if (client_.OnWorkEnd)
        client_.OnWorkEnd(TWorkMode::wmRead);
    return result_;
}

} // namespace

TransferResult Perform(const THttpClient& client, const std::string& url, TStream& stream, THttpResponse& response)
{
    return Request(client, url, stream, response).Run();
}

} // namespace platform::http
