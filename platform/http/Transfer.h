#pragma once
// One request of THttpClient, without redirects; used only inside the HTTP layer.
#include "platform/http/HttpClient.h"
#include "platform/http/RangeAnswer.h"

#include <string>

namespace platform::http {

struct TransferResult {
    bool redirect = false;
    std::string location; // absolute, when redirect is set
};

// Performs one GET on the calling thread, dispatching events while it waits.
// Raises EHttpError when the request fails, including any answer that is
// neither a success nor a redirect the client may follow. What the stream,
// OnWork or OnWorkEnd raises (a full disk, say) ends the request and passes
// through as it is; libcurl that cannot set up a transfer raises EPlatformError.
TransferResult Perform(const THttpClient& client, const THttpRequest& request, const std::string& url,
                       TStream& stream, THttpResponse& response);
// The same for a request for the spans `ask` names: a 206 answer's parts go to
// ask.part, and those that arrived whole to ask.received.
TransferResult PerformRanges(const THttpClient& client, const THttpRequest& request, const std::string& url,
                             TRangesAsk& ask, THttpResponse& response);

} // namespace platform::http
