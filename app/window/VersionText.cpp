/*
 * Turns raw version text into a dotted form for display and a number for comparison. VersionNumber
 * trims the text and passes it to StrToInt, which reads it character by character through
 * DigitValue; text that is no number gives nullopt rather than zero.
 */
#include "app/window/VersionText.h"

#include <cctype>

std::string DisplayForm(const std::string& versionText)
{
    std::string shown;
    for (size_t i = 0; i < versionText.size() && i < 4; ++i) {
        if (i > 0)
            shown += '.';
        shown += versionText[i];
    }
    return shown;
}

namespace {

int DigitValue(char c, int base)
{
    // 99 is not below either base, so a character that matches neither branch gives -1.
    int value = 99;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c)))
        value = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    return value < base ? value : -1;
}

} // namespace

std::optional<int32_t> StrToInt(std::string_view text)
{
    text = text.substr(0, text.find('\0'));
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;

    int base = 10;
    bool negative = false;
    // A sign and a hexadecimal prefix exclude each other: "-$10" fails at the "$".
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;

    // The negative side reaches one further, so "-2147483648" is accepted and "2147483648" is not.
    const int64_t limit = negative ? int64_t{INT32_MAX} + 1 : INT32_MAX;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = DigitValue(text[i], base);
        if (digit < 0)
            return std::nullopt;
        value = value * base + digit;
        // Checking after each digit keeps value within 2147483648 before the next multiplication,
        // so the 64-bit arithmetic cannot overflow however long the text is.
        if (value > limit)
            return std::nullopt;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

std::optional<int32_t> VersionNumber(const std::string& versionText)
{
    std::string_view text(versionText);
    text = text.substr(0, text.find('\0'));
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return std::nullopt;
    const auto last = text.find_last_not_of(" \t\r\n");
    return StrToInt(text.substr(first, last - first + 1));
}
