#include "app/window/FailureReason.h"
#include "platform/framework/Errors.h"
#include "platform/http/HttpClient.h"

#include <gtest/gtest.h>

#include <memory>

using namespace platform;

namespace {

// Each failure the layers report gets its line of plain words; the rest keep
// the library's own message.
struct TReasonCase {
    std::string Name;
    // Held through a base pointer because a std::exception stored by value would be sliced and
    // lose its kind, and shared because the rows get copied.
    std::shared_ptr<const std::exception> Error;
    std::string Reason;
};

void PrintTo(const TReasonCase& row, std::ostream* out) { *out << row.Name; }

class FailureReason : public ::testing::TestWithParam<TReasonCase> {};

TEST_P(FailureReason, HasItsWords)
{
    EXPECT_EQ(DownloadFailureReason(*GetParam().Error), GetParam().Reason);
}

INSTANTIATE_TEST_SUITE_P(EachKindOfFailure, FailureReason, ::testing::Values(
    TReasonCase{"Unreachable", std::make_shared<EHttpError>("x", THttpFailure::hfUnreachable),
                "The site could not be reached."},
    TReasonCase{"Status", std::make_shared<EHttpError>("HTTP/1.1 503 Busy", THttpFailure::hfStatus, 503),
                "The site answered 503."},
    TReasonCase{"Untrusted", std::make_shared<EHttpError>("x", THttpFailure::hfUntrusted),
                "The site's certificate is not trusted."},
    TReasonCase{"TooManyRedirects", std::make_shared<EHttpError>("x", THttpFailure::hfTooManyRedirects),
                "The site redirected too many times."},
    TReasonCase{"Stopped", std::make_shared<EHttpError>("x", THttpFailure::hfStopped), "The site stopped sending."},
    TReasonCase{"CutShort", std::make_shared<EHttpError>("x", THttpFailure::hfCutShort), "The answer was cut short."},
    TReasonCase{"TooLong", std::make_shared<EHttpError>("Answer longer than 4194304 bytes", THttpFailure::hfTooLong),
                "The site's answer was too long."},
    TReasonCase{"OtherHttpError", std::make_shared<EHttpError>("Max line length exceeded"),
                "Max line length exceeded"},
    TReasonCase{"DiskFull", std::make_shared<EDiskFull>("No space left on device"), "The disk is full."},
    TReasonCase{"NotEnoughRoomForWhatIsUnknown", std::make_shared<EDiskFull>("x", -1, (3 << 20) - 1),
                "Not enough disk space."},
    // Needed rounds up and free rounds down, so the two never look alike.
    TReasonCase{"NotEnoughRoomForADeclaredLength", std::make_shared<EDiskFull>("x", (5 << 20) + 1, (3 << 20) - 1),
                "Not enough disk space (needs 6 MB, 2 MB free)."},
    TReasonCase{"PlatformError",
                std::make_shared<EPlatformError>("Stream write error on \"a\". Input/output error"),
                "Stream write error on \"a\". Input/output error"}),
    [](const auto& info) { return info.param.Name; });

} // namespace
