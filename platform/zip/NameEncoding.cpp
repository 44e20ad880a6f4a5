/*
 * Turns the raw name bytes of a zip header into UTF-8 and tells which rule gave the result.
 * DecodedEntryName tries its sources in a fixed order and stops at the first that holds, so the
 * code page table is reached only by bytes that are not valid UTF-8. NextCharacter is the strict
 * decoder behind the validity tests, and AppendUtf8 the encoder behind the code page conversion.
 * No state is kept between calls.
 */
#include "platform/zip/NameEncoding.h"
#include "platform/zip/LocalHeader.h"

#include <isa-l/crc.h>

namespace platform {
namespace {

constexpr uint16_t Utf8Flag = 0x0800;
constexpr uint16_t UnicodePathField = 0x7075;

// Code page 437's upper half, as Unicode code points.
constexpr char16_t UpperHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

bool IsAscii(const std::string& text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

bool IsUtf8(std::string_view text)
{
    // The loop needs no step of its own: NextCharacter moves `at` on by at least one byte, even
    // when it fails. Empty text counts as valid.
    for (size_t at = 0; at < text.size();)
        if (!NextCharacter(text, at))
            return false;
    return true;
}

std::string FromCodePage437(const std::string& name)
{
    std::string text;
    for (const char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Each byte has a character, so this cannot fail: 0x81 takes UpperHalf[1], 0x00FC, and is
        // appended as the bytes C3 BC.
        AppendUtf8(text, byte < 0x80 ? byte : UpperHalf[byte - 0x80]);
    }
    return text;
}

// The name of a Unicode Path field made for this header name; empty when there is none.
std::string UnicodePath(const std::string& headerName, const std::string& extraFields)
{
    const std::optional<std::string_view> field = ExtraField(extraFields, UnicodePathField);
    // A version byte, the CRC-32 of the header name, then the name.
    if (!field || field->size() < 5 || (*field)[0] != 1)
        return {};
    // Taken over the name bytes as stored, before any decoding. A tool that renames the entry but
    // leaves the field behind makes the two differ, and the outdated name is dropped.
    const uint32_t crc = crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(headerName.data()), headerName.size());
    if (LittleEndian(&(*field)[1], 4) != crc)
        return {};
    // A field of exactly 5 bytes gives an empty name here, which the caller treats like a missing
    // field.
    std::string name(field->substr(5));
    return IsUtf8(name) ? name : std::string();
}

} // namespace

std::optional<char32_t> NextCharacter(std::string_view text, size_t& at)
{
    const auto byte = [&](size_t index) { return static_cast<unsigned char>(text[index]); };
    // `at` must lie inside the text. It moves before any check, so each failure below leaves it
    // just past the lead byte.
    const unsigned char lead = byte(at++);
    if (lead < 0x80)
        return lead;
    // The lead's high bits tell how many bytes follow; 0 marks a continuation byte or a lead of
    // 0xF8 and above, neither of which can start a character.
    const size_t more = (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : 0;
    if (more == 0 || at + more > text.size())
        return std::nullopt;
    // Keeps the lead's payload bits, then each following byte adds six: E2 82 AC starts as 2,
    // becomes 0x82, then 0x20AC.
    char32_t code = lead & (0x7F >> (more + 1));
    for (size_t index = 0; index < more; ++index) {
        if ((byte(at + index) & 0xC0) != 0x80)
            return std::nullopt;
        code = code << 6 | (byte(at + index) & 0x3F);
    }
    // Indexed by the number of following bytes, from 1 to 3 here. C0 AF decodes to 0x2F, below
    // 0x80, and is refused as overlong.
    constexpr char32_t Smallest[] = {0, 0x80, 0x800, 0x10000};
    if (code < Smallest[more] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return std::nullopt;
    at += more;
    return code;
}

// Encodes the code as given, without refusing surrogates or values above 0x10FFFF, so the caller
// must pass a valid code point.
void AppendUtf8(std::string& text, char32_t code)
{
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | code >> 6);
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        text += static_cast<char>(0xE0 | code >> 12);
        text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | code >> 18);
        text += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

TDecodedName DecodedEntryName(const std::string& headerName, uint16_t flags, const std::string& extraFields)
{
    const bool ascii = IsAscii(headerName);
    if ((flags & Utf8Flag) != 0 && IsUtf8(headerName))
        return {headerName, ascii ? TNameForm::Ascii : TNameForm::Utf8Flag};
    // Asked before the plain ASCII case, since an ASCII header name may come with a field holding
    // a different name, which would otherwise be lost.
    if (std::string unicode = UnicodePath(headerName, extraFields); !unicode.empty())
        return {std::move(unicode), TNameForm::UnicodePath};
    if (ascii)
        return {headerName, TNameForm::Ascii};
    // Info-ZIP's zip on Linux, macOS and Perl's Archive::Zip write UTF-8 without
    // the flag; bytes in code page 437 are hardly ever valid UTF-8 by chance.
    if (IsUtf8(headerName))
        return {headerName, TNameForm::UnflaggedUtf8};
    return {FromCodePage437(headerName), TNameForm::CodePage437};
}

} // namespace platform
