#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Which rule gave an entry's name.
enum class TNameForm : uint8_t { Ascii, Utf8Flag, UnicodePath, UnflaggedUtf8, CodePage437 };

struct TDecodedName {
    std::string Name;
    TNameForm Form = TNameForm::Ascii;
};

// An entry name in UTF-8, as its writer meant it: the header name when flag
// bit 11 marks it as UTF-8 and it is; else the name of an Info-ZIP Unicode
// Path extra field (0x7075) that is valid UTF-8 and made for this very header
// name (its CRC-32 matches); else the header name when it is valid UTF-8,
// ASCII or not, flag or none (as unzip, 7-Zip, Python and Go read it); else
// the header name read as code page 437. Control bytes stay as they are, for
// the name check to refuse. The local and the central headers both go through here.
TDecodedName DecodedEntryName(const std::string& headerName, uint16_t flags, const std::string& extraFields);

// The character of valid UTF-8 at `at`, which moves past it; none for a byte
// that starts no such character (an overlong form, a UTF-16 surrogate, past
// U+10FFFF, cut short), and `at` moves past that byte alone.
std::optional<char32_t> NextCharacter(std::string_view text, size_t& at);
void AppendUtf8(std::string& text, char32_t code);

} // namespace platform
