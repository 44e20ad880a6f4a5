#include "platform/http/HeadLines.h"

#include <charconv>
#include <cstdlib>
#include <strings.h>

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
    return name.size() == std::char_traits<char>::length(wanted) &&
           strncasecmp(name.data(), wanted, name.size()) == 0;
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
    const bool threeDigits = error == std::errc() && end - rest.data() == 3 && code >= 100;
    return threeDigits && (end == rest.data() + rest.size() || *end == ' ') ? code : 0;
}

} // namespace

THeadLine ReadHeadLine(std::string_view line, size_t maxLength, THead& head)
{
    const std::string_view text = Trimmed(line);
    if (text.size() > maxLength)
        return THeadLine::TooLong;
    if (text.rfind("HTTP/", 0) == 0) {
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
        head.contentLength = std::strtoll(value.c_str(), nullptr, 10);
    else if (NameIs(name, "Transfer-Encoding"))
        head.chunked = strcasecmp(value.c_str(), "identity") != 0;
    else if (NameIs(name, "Location"))
        head.location = value;
    return THeadLine::Field;
}

} // namespace platform::http
