#include "app/window/FailureReason.h"
#include "platform/framework/Errors.h"
#include "platform/http/HttpClient.h"

#include <gtest/gtest.h>

#include <memory>

using namespace platform;

namespace {

// Each failure the layers report gets its line of plain words; the rest keep
// the library's own message.
TEST(FailureReasonTest, EachKindOfFailureHasItsWords)
{
    struct Case {
        std::shared_ptr<std::exception> error;
        std::string reason;
    };
    const Case cases[] = {
        {std::make_shared<EHttpError>("x", THttpFailure::hfUnreachable), "The site could not be reached."},
        {std::make_shared<EHttpError>("HTTP/1.1 503 Busy", THttpFailure::hfStatus, 503), "The site answered 503."},
        {std::make_shared<EHttpError>("x", THttpFailure::hfUntrusted), "The site's certificate is not trusted."},
        {std::make_shared<EHttpError>("x", THttpFailure::hfTooManyRedirects), "The site redirected too many times."},
        {std::make_shared<EHttpError>("x", THttpFailure::hfStopped), "The site stopped sending."},
        {std::make_shared<EHttpError>("x", THttpFailure::hfCutShort), "The answer was cut short."},
        {std::make_shared<EHttpError>("Max line length exceeded"), "Max line length exceeded"},
        {std::make_shared<EDiskFull>("No space left on device"), "The disk is full."},
        {std::make_shared<EDiskFull>("x", -1, (3 << 20) - 1), "Not enough disk space."},
        // Needed rounds up and free rounds down, so the two never look alike.
        {std::make_shared<EDiskFull>("x", (5 << 20) + 1, (3 << 20) - 1), "Not enough disk space (needs 6 MB, 2 MB free)."},
        {std::make_shared<EPlatformError>("Stream write error on \"a\". Input/output error"),
         "Stream write error on \"a\". Input/output error"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DownloadFailureReason(*c.error), c.reason);
}

} // namespace
