/*
 * Feeds entry names with their flags and extra fields through platform::DecodedEntryName and
 * compares both the decoded UTF-8 name and the form it reports. The rows of the table fix the
 * order of the rules: a valid flagged name wins over a Unicode Path field, the field wins over the
 * header's bytes, and bytes that are no valid UTF-8 are read as code page 437.
 */
#include "platform/zip/EntryData.h"
#include "platform/zip/NameEncoding.h"

#include <gtest/gtest.h>

namespace {

using platform::TNameForm;

// An Info-ZIP Unicode Path extra field giving `name` for the header name `headerName`.
std::string UnicodePath(const std::string& name, const std::string& headerName)
{
    // The CRC is taken over the header's name, not the Unicode one, which ties the field to that
    // header. The row UnicodePathOfAnotherName passes "y" here, so its field does not match and is
    // ignored.
    const uint32_t crc = platform::Crc32(0, headerName.data(), headerName.size());
    std::string field = "\x75\x70";
    // Counts the version byte, the four CRC bytes and the name, but not the id and length
    // themselves: a five-byte name gives 10, written low byte first.
    const size_t length = 5 + name.size();
    field += static_cast<char>(length & 0xFF);
    field += static_cast<char>(length >> 8);
    field += '\x01';
    for (int shift = 0; shift < 32; shift += 8)
        field += static_cast<char>(crc >> shift & 0xFF);
    return field + name;
}

struct TNameCase {
    std::string Name;
    std::string HeaderName;
    uint16_t Flags;
    std::string Extra;
    std::string Decoded;
    TNameForm Form;
};

void PrintTo(const TNameCase& row, std::ostream* out) { *out << row.Name; }

class DecodedEntryName : public ::testing::TestWithParam<TNameCase> {};

TEST_P(DecodedEntryName, IsTheNameItsWriterMeant)
{
    // Qualified because the fixture class above has the same name.
    const platform::TDecodedName decoded =
        platform::DecodedEntryName(GetParam().HeaderName, GetParam().Flags, GetParam().Extra);
    EXPECT_EQ(decoded.Name, GetParam().Decoded);
    EXPECT_EQ(decoded.Form, GetParam().Form);
}

constexpr uint16_t Utf8 = 0x0800;

// PastTheLastCharacter encodes U+110000, one past Unicode's end, and Overlong spends two bytes on
// a slash; neither is valid UTF-8. Rows with a NUL give their length, as a bare literal would end
// at it.
INSTANTIATE_TEST_SUITE_P(Rules, DecodedEntryName, ::testing::Values(
    TNameCase{"Ascii", "data/levels.dat", 0, {}, "data/levels.dat", TNameForm::Ascii},
    TNameCase{"FlaggedAscii", "data/levels.dat", Utf8, {}, "data/levels.dat", TNameForm::Ascii},
    TNameCase{"Flagged", "caf\xc3\xa9", Utf8, {}, "caf\u00e9", TNameForm::Utf8Flag},
    TNameCase{"FlagBeforeUnicodePath", "caf\xc3\xa9", Utf8, UnicodePath("other", "caf\xc3\xa9"), "caf\u00e9",
              TNameForm::Utf8Flag},
    TNameCase{"FlaggedButNoUtf8", "caf\x82", Utf8, {}, "caf\u00e9", TNameForm::CodePage437},
    TNameCase{"UnicodePath", "caf\x82", 0, UnicodePath("caf\u00e9", "caf\x82"), "caf\u00e9", TNameForm::UnicodePath},
    TNameCase{"UnicodePathOverAscii", "cafe", 0, UnicodePath("caf\u00e9", "cafe"), "caf\u00e9", TNameForm::UnicodePath},
    TNameCase{"UnicodePathOfAnotherName", "caf\x82", 0, UnicodePath("x", "y"), "caf\u00e9", TNameForm::CodePage437},
    TNameCase{"UnflaggedUtf8", "caf\xc3\xa9", 0, {}, "caf\u00e9", TNameForm::UnflaggedUtf8},
    TNameCase{"UnflaggedFourBytes", "\xf0\x9f\x8e\xae.txt", 0, {}, "\U0001F3AE.txt", TNameForm::UnflaggedUtf8},
    TNameCase{"PastTheLastCharacter", "\xf4\x90\x80\x80", 0, {}, "\u2320\u00c9\u00c7\u00c7", TNameForm::CodePage437},
    TNameCase{"Overlong", "\xc0\xaf", 0, {}, "\u2514\u00bb", TNameForm::CodePage437},
    TNameCase{"CutShort", "caf\xc3", 0, {}, "caf\u251c", TNameForm::CodePage437},
    TNameCase{"CodePage437", "M\x81ller", 0, {}, "M\u00fcller", TNameForm::CodePage437},
    // Control bytes stay, for the name check to refuse.
    TNameCase{"Nul", std::string("te\0t", 4), 0, {}, std::string("te\0t", 4), TNameForm::Ascii},
    TNameCase{"NulInCodePage437", std::string("\x81\0", 2), 0, {}, std::string("\u00fc\0", 3), TNameForm::CodePage437}),
    [](const auto& info) { return info.param.Name; });

} // namespace
