/*
 * Checks the reading of multipart/byteranges answers, first the boundary taken from a
 * Content-Type, then the body itself. Read drives a TMultipartReader with a body cut into pieces
 * and turns its callbacks into one string, which the table rows compare with what they expect.
 * Each body row runs at four piece sizes, so what the reader keeps between calls to Feed is tested
 * along with the format. Two last tests look at how much Feed takes and at a part handler that
 * throws.
 */
#include "platform/http/HttpClient.h"
#include "platform/http/Multipart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform;
using namespace platform::http;

namespace {

// The boundary a Content-Type names, or none.
struct TBoundaryCase {
    std::string Name;
    std::string ContentType;
    std::string Boundary; // empty: none
};

void PrintTo(const TBoundaryCase& row, std::ostream* out) { *out << row.Name; }

class Boundary : public ::testing::TestWithParam<TBoundaryCase> {};

TEST_P(Boundary, IsReadFromTheContentType)
{
    EXPECT_EQ(ByteRangesBoundary(GetParam().ContentType), GetParam().Boundary);
}

// Seventy characters is the longest boundary taken, as RFC 2046 has it; seventy-one gives none. A
// boundary that ends in a blank or holds a line end gives none either, though quotes allow a blank
// or a colon inside.
INSTANTIATE_TEST_SUITE_P(ContentTypes, Boundary, ::testing::Values(
    TBoundaryCase{"Plain", "multipart/byteranges; boundary=00000000000000000001", "00000000000000000001"},
    TBoundaryCase{"Quoted", "multipart/byteranges; boundary=\"a b:c\"", "a b:c"},
    TBoundaryCase{"TypeInCapitals", "Multipart/ByteRanges; Boundary=xyz", "xyz"},
    TBoundaryCase{"AfterAnotherParameter", "multipart/byteranges; charset=x; boundary=xyz", "xyz"},
    TBoundaryCase{"SeventyCharacters", "multipart/byteranges; boundary=" + std::string(70, 'b'), std::string(70, 'b')},
    TBoundaryCase{"SeventyOneCharacters", "multipart/byteranges; boundary=" + std::string(71, 'b'), ""},
    TBoundaryCase{"Empty", "multipart/byteranges; boundary=", ""},
    TBoundaryCase{"EmptyQuoted", "multipart/byteranges; boundary=\"\"", ""},
    TBoundaryCase{"EndsInABlank", "multipart/byteranges; boundary=\"ab \"", ""},
    TBoundaryCase{"ALineEndInside", "multipart/byteranges; boundary=\"a\r\nb\"", ""},
    TBoundaryCase{"None", "multipart/byteranges", ""},
    TBoundaryCase{"AnotherType", "multipart/mixed; boundary=xyz", ""},
    TBoundaryCase{"NotMultipart", "text/plain", ""}),
    [](const auto& info) { return info.param.Name; });

// What the reader made of a body: the parts it was told of, each followed by
// the bytes it handed on for it (each at the offset after the last), and how it ended.
struct TRead {
    std::string Events;
    std::string Failure; // empty: none
    bool Complete = false;
    // The sum of what Feed returned; a call that throws adds nothing.
    size_t Taken = 0;
};

// Feeds the body piece by piece and logs the callbacks in order, so that a part 0-3 of 20 with the
// data abcd becomes "[0-3/20]abcd" however many calls brought the data.
TRead Read(const std::string& boundary, const std::string& body, size_t pieceSize)
{
    TRead read;
    uint64_t next = 0;
    TMultipartReader reader(
        boundary,
        [&](const TBodyPart& part) {
            read.Events += "[" + std::to_string(part.First) + "-" + std::to_string(part.Last) + "/" +
                           std::to_string(part.Total) + "]";
            // Data must start at the part's first byte and go on without a gap; the data callback
            // checks each offset against this and moves it on.
            next = part.First;
        },
        [&](uint64_t offset, const char* data, size_t count) {
            EXPECT_EQ(offset, next);
            next += count;
            read.Events.append(data, count);
        });
    try {
        // Steps by pieceSize whatever Feed returned, and stops once the close is read, so later
        // pieces are not fed. The last piece is cut to what is left.
        for (size_t at = 0; at < body.size() && !reader.Complete(); at += pieceSize)
            read.Taken += reader.Feed(body.data() + at, std::min(pieceSize, body.size() - at));
    } catch (const EHttpError& error) {
        EXPECT_EQ(error.Kind, THttpFailure::hfRangesRefused);
        read.Failure = error.what();
    }
    read.Complete = reader.Complete();
    return read;
}

// The leading line end belongs to the delimiter, not to the data before it, so parts can simply be
// joined and kClose added. Nothing checks data against range: rows use that to make parts too long
// or too short.
std::string Part(const std::string& range, const std::string& data, const std::string& boundary = "B")
{
    return "\r\n--" + boundary + "\r\nContent-Type: text/plain\r\nContent-Range: bytes " + range + "\r\n\r\n" + data;
}

const std::string kClose = "\r\n--B--\r\n";

struct TBodyCase {
    std::string Name;
    std::string Body;
    std::string Events;  // the parts and bytes handed on, to a failure if any
    std::string Failure; // empty: the body is complete
};

void PrintTo(const TBodyCase& row, std::ostream* out) { *out << row.Name; }

class MultipartBody : public ::testing::TestWithParam<TBodyCase> {};

// However the body is cut into pieces, the same parts and bytes come out.
TEST_P(MultipartBody, ReadsTheSameInAnyPieces)
{
    const TBodyCase& row = GetParam();
    // The first size gives the whole body to one Feed; with 1, every line end and delimiter is
    // split across calls, and 2 and 7 cut at other places.
    for (size_t pieceSize : {row.Body.size() + 1, size_t{1}, size_t{2}, size_t{7}}) {
        const TRead read = Read("B", row.Body, pieceSize);
        EXPECT_EQ(read.Events, row.Events) << "in pieces of " << pieceSize;
        EXPECT_EQ(read.Failure, row.Failure) << "in pieces of " << pieceSize;
        EXPECT_EQ(read.Complete, row.Failure.empty()) << "in pieces of " << pieceSize;
    }
}

// With "Content-Range: bytes 0-0/1" and the blank line, a header block of 16384 bytes.
const std::string kLongHeader = "X-Long: " + std::string(16384 - 40, 'h') + "\r\n";

INSTANTIATE_TEST_SUITE_P(Bodies, MultipartBody, ::testing::Values(
    TBodyCase{"TwoParts", Part("0-3/20", "abcd") + Part("10-11/20", "kl") + kClose,
              "[0-3/20]abcd[10-11/20]kl", ""},
    TBodyCase{"WithoutTheFirstLineEnd", Part("5-6/9", "fg").substr(2) + kClose, "[5-6/9]fg", ""},
    TBodyCase{"PartsHoldingLineEndsAndDelimiterLookalikes", Part("0-6/7", "\r\n--B\r\n") + kClose,
              "[0-6/7]\r\n--B\r\n", ""},
    TBodyCase{"PaddedDelimiterLines", "\r\n--B \t\r\nContent-Range: bytes 1-1/2\r\n\r\nx\r\n--B--", "[1-1/2]x", ""},
    TBodyCase{"FieldNamesInAnyCase", "\r\n--B\r\ncontent-range: bytes 1-1/2\r\n\r\nx" + kClose, "[1-1/2]x", ""},
    TBodyCase{"ClosedWithoutALineEnd", Part("0-0/1", "a") + "\r\n--B--", "[0-0/1]a", ""},
    TBodyCase{"AnEpilogueAfterTheClose", Part("0-0/1", "a") + kClose + "whatever follows" + Part("0-0/1", "b"),
              "[0-0/1]a", ""},
    TBodyCase{"HeaderBlockAtItsLimit",
              "\r\n--B\r\n" + kLongHeader + "Content-Range: bytes 0-0/1\r\n\r\na" + kClose, "[0-0/1]a", ""},
    TBodyCase{"HeaderBlockPastItsLimit",
              "\r\n--B\r\nX" + kLongHeader + "Content-Range: bytes 0-0/1\r\n\r\na" + kClose, "",
              "Invalid multipart answer: a part's header block longer than 16384 bytes"},
    TBodyCase{"AnotherBoundary", Part("0-0/1", "a", "C") + "\r\n--C--\r\n", "",
              "Invalid multipart answer: no delimiter where one belongs"},
    TBodyCase{"ALongerBoundary", Part("0-0/1", "a", "BB") + "\r\n--BB--\r\n", "",
              "Invalid multipart answer: a delimiter followed by other characters"},
    TBodyCase{"APreamble", "preamble" + Part("0-0/1", "a") + kClose, "",
              "Invalid multipart answer: no delimiter where one belongs"},
    TBodyCase{"APartLongerThanItsRange", Part("0-1/4", "abc") + kClose, "[0-1/4]ab",
              "Invalid multipart answer: no delimiter where one belongs"},
    TBodyCase{"APartShorterThanItsRange", Part("0-3/4", "ab") + kClose + Part("3-3/4", "d") + kClose,
              "[0-3/4]ab\r\n", "Invalid multipart answer: no delimiter where one belongs"},
    TBodyCase{"NoContentRange", "\r\n--B\r\nContent-Type: text/plain\r\n\r\nabc" + kClose, "",
              "Invalid multipart answer: a part without a valid Content-Range"},
    TBodyCase{"NoHeaderBlockAtAll", "\r\n--B\r\n\r\nabc" + kClose, "",
              "Invalid multipart answer: a part without a valid Content-Range"},
    TBodyCase{"AnUnknownTotal", Part("0-0/*", "a") + kClose, "",
              "Invalid multipart answer: a part without a valid Content-Range"},
    TBodyCase{"ARangePastItsTotal", Part("0-4/4", "abcde") + kClose, "",
              "Invalid multipart answer: a part without a valid Content-Range"},
    TBodyCase{"AStatusLineInAPart", "\r\n--B\r\nHTTP/1.1 200 OK\r\nContent-Range: bytes 0-0/1\r\n\r\na" + kClose, "",
              "Invalid multipart answer: a status line in a part's header block"},
    TBodyCase{"ASingleDashAfterTheDelimiter", Part("0-0/1", "a") + "\r\n--B-x", "[0-0/1]a",
              "Invalid multipart answer: a delimiter followed by a single '-'"},
    TBodyCase{"ABareLineFeedAfterTheDelimiter", "\r\n--B\nContent-Range: bytes 0-0/1\r\n\r\na" + kClose, "",
              "Invalid multipart answer: a delimiter followed by other characters"}),
    [](const auto& info) { return info.param.Name; });

TEST(MultipartReader, TakesNothingPastTheClosingDelimiter)
{
    const std::string body = Part("0-0/1", "a") + kClose;
    // A piece larger than everything puts the close and the epilogue into one Feed, so only its
    // return value can show where it stopped.
    const TRead read = Read("B", body + "an epilogue", body.size() + 100);
    EXPECT_TRUE(read.Complete);
    EXPECT_EQ(read.Taken, body.size() - 2) << "the close is \"--\", its line end is no part of the body";
}

TEST(MultipartReader, LetsThePartHandlerRefuseAPartBeforeItsBytes)
{
    std::string data;
    // The exception passes through Feed to the caller, and the data callback must not have run by
    // then, though the part's byte was in the same call.
    TMultipartReader reader(
        "B", [](const TBodyPart&) { throw EHttpError("not asked for", THttpFailure::hfRangesRefused); },
        [&](uint64_t, const char* bytes, size_t count) { data.append(bytes, count); });
    const std::string body = Part("0-0/1", "a") + kClose;
    EXPECT_THROW(reader.Feed(body.data(), body.size()), EHttpError);
    EXPECT_EQ(data, "");
}

} // namespace
