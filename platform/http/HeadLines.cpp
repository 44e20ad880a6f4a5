/*
 * Parses an answer's head one line at a time into a THead. ReadHeadLine trims the line, tells
 * status line, blank line and field apart, and passes the fields that need checking to a reader of
 * their own. The head carries the state between calls, so the caller keeps one and feeds it the
 * lines in order. Malformed values raise nothing: they leave a flag, a zero or a -1 behind for the
 * caller to judge.
 */
#include "platform/http/HeadLines.h"

#include <curl/curl.h>

#include <charconv>
#include <limits>

namespace platform::http {
namespace {

std::string_view Trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool NameIs(std::string_view name, const char* wanted)
{
    // A string_view need not end in a zero byte, so the comparison is bounded by its size;
    // checking the sizes first keeps a mere prefix from matching.
    return name.size() == std::char_traits<char>::length(wanted) &&
           curl_strnequal(name.data(), wanted, name.size());
}

// The three digits after the protocol word, 100 to 999; anything else is no code.
int StatusCode(std::string_view statusLine)
{
    const auto blank = statusLine.find(' ');
    if (blank == std::string_view::npos)
        return 0;
    const std::string_view rest = statusLine.substr(blank + 1);
    int code = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
    // "HTTP/1.1 200 OK" leaves "200 OK", where the number ends after 3 characters at a blank: 200.
    // "2000" ends after 4 and gives 0; "-20" also takes 3 characters but falls to the lower bound.
    const bool threeDigits = error == std::errc() && end - rest.data() == 3 && code >= 100;
    return threeDigits && (end == rest.data() + rest.size() || *end == ' ') ? code : 0;
}

// Reads a whole non-negative decimal number; false for anything else.
bool Number(std::string_view text, int64_t& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The conversion stops at the first character that is no digit, so "12x" is caught by its end
    // lying short of the text's.
    return error == std::errc() && end == text.data() + text.size() && !text.empty() && value >= 0;
}

// One decimal number, digits only: no sign, no blanks inside, no list.
void ReadContentLength(std::string_view value, THead& head)
{
    int64_t length = 0;
    // Tested before converting, since from_chars would take a leading minus sign and stop quietly
    // at the comma of "5, 5".
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) {
        head.lengthInvalid = true;
        return;
    }
    if (std::from_chars(value.data(), value.data() + value.size(), length).ec != std::errc())
        length = std::numeric_limits<int64_t>::max(); // only digits past 64 bits fail to convert
    // Repeating the same length is harmless; "5" followed by "6" sets the flag, which stays set
    // until a status line starts a new head.
    if (head.contentLength >= 0 && head.contentLength != length)
        head.lengthInvalid = true;
    head.contentLength = length;
}

// "bytes first-last/total", as a server answers a range it sends; a range
// with an unknown total ("/*") or anything else leaves the head without one.
void ReadContentRange(std::string_view value, THead& head)
{
    constexpr std::string_view unit = "bytes ";
    const auto dash = value.find('-'), slash = value.find('/');
    int64_t first = 0, last = 0, total = 0;
    // For "bytes 0-99/200" the dash is at 7 and the slash at 10, which gives 0, 99 and 200. The
    // last byte is included, so it must lie below the total. The head is written only after all
    // the checks pass.
    if (value.substr(0, unit.size()) != unit || dash == std::string_view::npos || slash == std::string_view::npos ||
        dash > slash || !Number(value.substr(unit.size(), dash - unit.size()), first) ||
        !Number(value.substr(dash + 1, slash - dash - 1), last) || !Number(value.substr(slash + 1), total) ||
        first > last || last >= total)
        return;
    head.rangeFirst = first;
    head.rangeLast = last;
    head.rangeTotal = total;
}

} // namespace

THeadLine ReadHeadLine(std::string_view line, size_t maxLength, THead& head)
{
    const std::string_view text = Trimmed(line);
    if (text.size() > maxLength)
        return THeadLine::TooLong;
    if (text.rfind("HTTP/", 0) == 0) {
        // Drops every field of an earlier head, so nothing from a 1xx answer leaks into the one
        // after it.
        head = THead{};
        head.statusLine = std::string(text);
        head.code = StatusCode(text);
        return THeadLine::Status;
    }
    if (text.empty())
        return THeadLine::End;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return THeadLine::Field;
    const std::string_view name = text.substr(0, colon);
    const std::string value(Trimmed(text.substr(colon + 1)));
    if (NameIs(name, "Content-Length"))
        ReadContentLength(value, head);
    else if (NameIs(name, "Transfer-Encoding"))
        head.chunked = !curl_strequal(value.c_str(), "identity");
    else if (NameIs(name, "Location"))
        head.location = value;
    else if (NameIs(name, "ETag"))
        head.etag = value;
    else if (NameIs(name, "Last-Modified"))
        head.lastModified = value;
    else if (NameIs(name, "Content-Type"))
        head.contentType = value;
    else if (NameIs(name, "Content-Range"))
        ReadContentRange(value, head);
    return THeadLine::Field;
}

} // namespace platform::http
