/*
 * Checks, case by case, when a partly downloaded file is continued and which validator is sent to
 * ask for its rest. Rows with a note start from the same one and vary what the case is about, so a
 * failing test points at that difference. GoesOn and IfRange are called directly on these values,
 * without any download.
 */
#include "platform/delivery/ArchiveDelivery.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace platform;

namespace {

const std::vector<std::string> kCopies{"http://127.0.0.1:1/download/a.zip", "http://127.0.0.1:2/kalmoor/a.zip"};

// A part noted for version 7 from the second copy, with both validators.
TDownloadPart Noted()
{
    // The quotes belong to the ETag's value; without a W/ in front it is a strong one.
    return {.Url = kCopies[1], .ETag = "\"e1\"", .LastModified = "Fri, 01 Jan 2027 10:00:00 GMT", .Version = "7",
            .Total = 100, .Length = 40, .Crc = 5, .Saved = 1};
}

// Whether a kept part goes on in a run offering a version from the copies,
// and the validator it asks for the rest with.
struct TResumeCase {
    std::string Name;
    std::optional<TDownloadPart> Note;
    std::string Offered;
    bool GoesOn;
    std::string IfRange;
};

// GoogleTest finds this through the argument's type, so it must stay in the same namespace as
// TResumeCase; failures then show the row's name.
void PrintTo(const TResumeCase& row, std::ostream* out) { *out << row.Name; }

TResumeCase Row(std::string name, const std::function<void(TDownloadPart&)>& change, std::string offered, bool goesOn,
                std::string ifRange)
{
    // A fresh note for each row keeps one row's change out of the others.
    TDownloadPart note = Noted();
    change(note);
    return {std::move(name), note, std::move(offered), goesOn, std::move(ifRange)};
}

class ResumeRule : public ::testing::TestWithParam<TResumeCase> {};

TEST_P(ResumeRule, DecidesWhetherAPartGoesOn)
{
    const TResumeCase& row = GetParam();
    EXPECT_EQ(GoesOn(row.Note, row.Offered, kCopies), row.GoesOn);
    // IfRange needs a note to read, so the row without one checks GoesOn alone.
    if (row.Note) {
        EXPECT_EQ(IfRange(*row.Note), row.IfRange);
    }
}

const auto kSame = [](TDownloadPart&) {};

// A weak ETag does not promise identical bytes, so the date takes its place, and with neither the
// part is not continued. Two empty versions do not count as a match. The validator is expected
// even where the version or address rules the part out, as IfRange sees only the note. Row names
// become test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EachNote, ResumeRule, ::testing::Values(
    TResumeCase{"NoNote", std::nullopt, "7", false, ""},
    Row("SameVersionAndCopy", kSame, "7", true, "\"e1\""),
    Row("FromTheOtherCopy", [](TDownloadPart& n) { n.Url = kCopies[0]; }, "7", true, "\"e1\""),
    Row("OtherVersionOffered", kSame, "8", false, "\"e1\""),
    Row("NoVersionOffered", [](TDownloadPart& n) { n.Version.clear(); }, "", false, "\"e1\""),
    Row("UrlOfNoCopy", [](TDownloadPart& n) { n.Url = "http://127.0.0.1:3/download/a.zip"; }, "7", false, "\"e1\""),
    Row("OnlyADate", [](TDownloadPart& n) { n.ETag.clear(); }, "7", true, "Fri, 01 Jan 2027 10:00:00 GMT"),
    Row("WeakETagAndADate", [](TDownloadPart& n) { n.ETag = "W/\"e1\""; }, "7", true,
        "Fri, 01 Jan 2027 10:00:00 GMT"),
    Row("OnlyAWeakETag", [](TDownloadPart& n) { n.ETag = "W/\"e1\""; n.LastModified.clear(); }, "7", false, ""),
    Row("NoValidator", [](TDownloadPart& n) { n.ETag.clear(); n.LastModified.clear(); }, "7", false, "")),
    [](const auto& info) { return info.param.Name; });

} // namespace
