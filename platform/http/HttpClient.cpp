#include "platform/http/HttpClient.h"
#include "platform/http/Transfer.h"

namespace platform {

std::string THttpClient::Get(const std::string& url, const THttpRequest& request)
{
    TMemoryStream body;
    Get(url, body, request);
    return body.Bytes();
}

void THttpClient::Get(const std::string& url, TStream& stream, const THttpRequest& request)
{
    struct Current {
        TStream*& slot;
        ~Current() { slot = nullptr; }
    } current{contentStream_ = &stream};

    std::string target = url;
    for (int redirects = 0;; ++redirects) {
        response_ = {};
        if (request.Range) {
            stream.Seek(request.Range->Start);
        } else {
            stream.SetSize(0);
            stream.Seek(0);
        }
        const http::TransferResult result = http::Perform(*this, request, target, stream, response_);
        if (!result.redirect)
            return;
        if (redirects >= RedirectMaximum)
            throw EHttpError("Maximum number of redirects exceeded", THttpFailure::hfTooManyRedirects);
        target = result.location;
    }
}

} // namespace platform
