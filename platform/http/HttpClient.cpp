/*
 * Drives blocking GET requests: Follow repeats a transfer for each redirect, while the public
 * calls prepare the target and supply the transfer as a callback. The transfer itself is done by
 * http::Perform and http::PerformRanges, which fill the shared response_. Because a callback can
 * run several times in one call, it must reset whatever an earlier round left.
 */
#include "platform/http/HttpClient.h"
#include "platform/http/Transfer.h"

#include <stdexcept>

namespace platform {

// Performs the request, `perform` once per address, following redirects up to the client's maximum.
template <typename Perform>
void THttpClient::Follow(const std::string& url, const Perform& perform)
{
    std::string target = url;
    for (int redirects = 0;; ++redirects) {
        response_ = {};
        const http::TransferResult result = perform(target);
        if (!result.redirect)
            return;
        // Tested after the answer, so a maximum of 15 follows 15 redirects and raises at the 16th;
        // 0 raises at the first.
        if (redirects >= RedirectMaximum)
            throw EHttpError("Maximum number of redirects exceeded", THttpFailure::hfTooManyRedirects);
        target = result.location;
    }
}

std::string THttpClient::Get(const std::string& url, const THttpRequest& request)
{
    TMemoryStream body;
    Get(url, body, request);
    return body.Bytes();
}

void THttpClient::Get(const std::string& url, TStream& stream, const THttpRequest& request)
{
    // Clears contentStream_ on every way out, exceptions included, so the pointer does not outlive
    // the caller's stream.
    struct Current {
        TStream*& slot;
        ~Current() { slot = nullptr; }
    } current{contentStream_ = &stream};

    Follow(url, [&](const std::string& target) {
        if (request.Range) {
            // The first Start bytes are kept, and writing goes on right behind them.
            stream.Seek(request.Range->Start);
        } else {
            stream.SetSize(0);
            stream.Seek(0);
        }
        return http::Perform(*this, request, target, stream, response_);
    });
}

std::vector<TByteSpan> THttpClient::GetRanges(const std::string& url, const std::vector<TByteSpan>& spans,
                                              const std::string& ifRange, uint64_t total, const TPartHandler& part,
                                              const THttpRequest& request)
{
    if (spans.empty() || request.Range)
        throw std::invalid_argument("A request for ranges needs spans, and no Range of its own");
    // End is exclusive: 0 to 100 followed by 100 to 200 passes, as touching spans share no byte,
    // while a second span from 99 is refused.
    for (size_t at = 0; at < spans.size(); ++at)
        if (spans[at].Start >= spans[at].End || spans[at].End > total ||
            (at > 0 && spans[at].Start < spans[at - 1].End))
            throw std::invalid_argument("The spans of a request for ranges must be sorted, non-empty and apart");
    http::TRangesAsk ask{spans, ifRange, total, part};
    Follow(url, [&](const std::string& target) {
        // Only the parts of the final answer may be returned.
        ask.received.clear();
        return http::PerformRanges(*this, request, target, ask, response_);
    });
    return ask.received;
}

} // namespace platform
