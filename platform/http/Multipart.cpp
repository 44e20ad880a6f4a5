/*
 * Splits a multipart/byteranges body into its parts as the bytes arrive. ByteRangesBoundary takes
 * the boundary from the Content-Type, and a TMultipartReader built with it is then fed the body.
 * Feed runs a state machine that goes from delimiter to header block to data and back, until a
 * closing delimiter ends it. All progress is kept in members, so a piece may end anywhere, even
 * inside a delimiter. Whatever does not fit raises through Refuse, with no attempt to find the
 * next delimiter.
 */
#include "platform/http/Multipart.h"
#include "platform/http/HeadLines.h"
#include "platform/http/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>

namespace platform::http {
namespace {

constexpr size_t kMaxBoundary = 70;

[[noreturn]] void Refuse(const std::string& why)
{
    throw EHttpError("Invalid multipart answer: " + why, THttpFailure::hfRangesRefused);
}

std::string_view Trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool SameWord(std::string_view text, std::string_view word)
{
    return text.size() == word.size() && curl_strnequal(text.data(), word.data(), word.size());
}

// The characters a boundary may hold; it must not end in a blank.
bool ValidBoundary(std::string_view boundary)
{
    constexpr std::string_view allowed = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ'()+_,-./:=? ";
    return !boundary.empty() && boundary.size() <= kMaxBoundary && boundary.back() != ' ' &&
           boundary.find_first_not_of(allowed) == std::string_view::npos;
}

} // namespace

std::string ByteRangesBoundary(std::string_view contentType)
{
    const auto semicolon = contentType.find(';');
    // Without a semicolon the position is npos, so substr takes the whole text and the loop below
    // is skipped.
    if (!SameWord(Trimmed(contentType.substr(0, semicolon)), "multipart/byteranges"))
        return {};
    for (auto at = semicolon; at != std::string_view::npos;) {
        const auto next = contentType.find(';', at + 1);
        // For the last parameter next is npos; the length then wraps to a huge number, which
        // substr cuts to what is left.
        std::string_view parameter = Trimmed(contentType.substr(at + 1, next - at - 1));
        // Moved on before the checks, so that the continue below goes to the next parameter
        // instead of repeating this one.
        at = next;
        const auto equals = parameter.find('=');
        if (equals == std::string_view::npos || !SameWord(Trimmed(parameter.substr(0, equals)), "boundary"))
            continue;
        std::string_view value = Trimmed(parameter.substr(equals + 1));
        // Needs two characters, or a lone quote would count as both the opening and the closing
        // one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // A quoted boundary with a ';' inside is cut at it above, and so refused here.
        return ValidBoundary(value) ? std::string(value) : std::string();
    }
    return {};
}

TMultipartReader::TMultipartReader(std::string boundary, TPartHandler part, TDataHandler data)
    : delimiter_("\r\n--" + boundary), part_(std::move(part)), data_(std::move(data))
{
}

size_t TMultipartReader::Feed(const char* data, size_t count)
{
    size_t at = 0;
    while (at < count && state_ != State::Done) {
        if (state_ == State::Data) {
            // With 100 bytes left and 40 at hand this takes 40 and stays in Data; with 150 at hand
            // it takes 100, and the other 50 go to the delimiter check.
            const size_t take = static_cast<size_t>(std::min<uint64_t>(left_, count - at));
            // Saved because offset_ moves on before the handler is called.
            const uint64_t offset = offset_;
            offset_ += take;
            left_ -= take;
            if (left_ == 0) {
                state_ = State::Delimiter;
                matched_ = 0;
            }
            data_(offset, data + at, take);
            at += take;
            continue;
        }
        const char byte = data[at++];
        switch (state_) {
        case State::Opening:
            // The first delimiter's line end may be left out: it starts the body.
            state_ = State::Delimiter;
            // A body that starts with '-' has left out the "\r\n" of the delimiter, so matching
            // resumes at its third character; any other first byte must be the '\r'. The same byte
            // then falls through to be matched.
            matched_ = byte == '-' ? 2 : 0;
            [[fallthrough]];
        case State::Delimiter:
            if (!Match(byte))
                Refuse("no delimiter where one belongs");
            break;
        case State::AfterDelimiter:
            AfterDelimiter(byte);
            break;
        case State::Headers:
            Header(byte);
            break;
        case State::Data:
        case State::Done:
            break;
        }
    }
    return at;
}

bool TMultipartReader::Match(char byte)
{
    // There is no need to fall back and retry on a mismatch: the part's length is known, so the
    // delimiter can only start right here.
    if (byte != delimiter_[matched_])
        return false;
    if (++matched_ == delimiter_.size()) {
        state_ = State::AfterDelimiter;
        line_.clear();
    }
    return true;
}

// "--" closes the body; else blanks may pad the line up to its end.
void TMultipartReader::AfterDelimiter(char byte)
{
    // Here line_ holds what followed the boundary so far. A '-' gets into it only as its first
    // character, so "-" means one half of the closing "--" was read.
    if (line_ == "-") {
        if (byte != '-')
            Refuse("a delimiter followed by a single '-'");
        state_ = State::Done;
        return;
    }
    if (!line_.empty() && line_.back() == '\r') {
        if (byte != '\n')
            Refuse("a delimiter line without its line end");
        state_ = State::Headers;
        line_.clear();
        return;
    }
    if ((byte == '-' && line_.empty()) || byte == ' ' || byte == '\t' || byte == '\r') {
        // Bounds the padding, which could otherwise grow line_ without end.
        if (line_.size() >= kMaxHeaderBlock)
            Refuse("a delimiter line too long");
        line_ += byte;
        return;
    }
    Refuse("a delimiter followed by other characters");
}

void TMultipartReader::Header(char byte)
{
    // Checked before appending, so the block never exceeds the limit, and no line of it can be too
    // long for ReadHeadLine.
    if (line_.size() >= kMaxHeaderBlock)
        Refuse("a part's header block longer than " + std::to_string(kMaxHeaderBlock) + " bytes");
    line_ += byte;
    // A part with no header lines consists of the bare "\r\n"; otherwise the block ends at the
    // first blank line. The test runs after each byte, so none of the part's data gets into line_.
    if (line_ == "\r\n" || (line_.size() >= 4 && line_.compare(line_.size() - 4, 4, "\r\n\r\n") == 0))
        PartHeadersRead();
}

void TMultipartReader::PartHeadersRead()
{
    THead head;
    std::string_view block = line_;
    while (!block.empty()) {
        const auto end = block.find('\n');
        const std::string_view line = block.substr(0, end == std::string_view::npos ? block.size() : end + 1);
        block.remove_prefix(line.size());
        // No status line starts a part: a line that looks like one is no field of it either.
        if (line.rfind("HTTP/", 0) == 0)
            Refuse("a status line in a part's header block");
        ReadHeadLine(line, kMaxHeaderBlock, head);
    }
    // ReadContentRange sets the three range values together or not at all, so testing one covers
    // them all.
    if (head.rangeFirst < 0)
        Refuse("a part without a valid Content-Range");
    const TBodyPart part{static_cast<uint64_t>(head.rangeFirst), static_cast<uint64_t>(head.rangeLast),
                         static_cast<uint64_t>(head.rangeTotal)};
    part_(part);
    offset_ = part.First;
    // Last is included: "bytes 200-299/1000" starts at offset 200 with 100 bytes to come. First is
    // at most Last in a range that was accepted, so at least one byte is expected and Data is left
    // once left_ reaches 0.
    left_ = part.Last - part.First + 1;
    state_ = State::Data;
}

} // namespace platform::http
