#include "app/window/FailureReason.h"
#include "platform/framework/DiskSpace.h"
#include "platform/framework/Errors.h"
#include "platform/http/HttpClient.h"

using namespace platform;

namespace {

std::string DiskSpace(const EDiskFull& error)
{
    if (error.Needed < 0)
        return error.Free < 0 ? "The disk is full." : "Not enough disk space.";
    std::string text = NotEnoughSpace(error.Needed, static_cast<uint64_t>(error.Free));
    text[0] = 'N';
    return text + ".";
}

std::string SiteFailure(const EHttpError& error)
{
    switch (error.Kind) {
    case THttpFailure::hfUnreachable:
        return "The site could not be reached.";
    case THttpFailure::hfStatus:
        return "The site answered " + std::to_string(error.Status) + ".";
    case THttpFailure::hfUntrusted:
        return "The site's certificate is not trusted.";
    case THttpFailure::hfTooManyRedirects:
        return "The site redirected too many times.";
    case THttpFailure::hfStopped:
        return "The site stopped sending.";
    case THttpFailure::hfCutShort:
        return "The answer was cut short.";
    case THttpFailure::hfTooLong:
        return "The site's answer was too long.";
    case THttpFailure::hfRangesRefused:
        return "The site did not send the parts of the update asked for.";
    case THttpFailure::hfOther:
        break;
    }
    return error.what();
}

} // namespace

std::string DownloadFailureReason(const std::exception& error)
{
    if (const auto* disk = dynamic_cast<const EDiskFull*>(&error))
        return DiskSpace(*disk);
    if (const auto* http = dynamic_cast<const EHttpError*>(&error))
        return SiteFailure(*http);
    return error.what();
}
