/*
 * Checks that an answer holds only bytes that were asked for and passes them on with their offsets
 * in the whole body. The constructor picks the route by Content-Type: a multipart reader calls
 * back into Check and Deliver, while a single part is checked at once and counted down in Feed. On
 * both routes Check sets current_, Deliver records it in the ask once its last byte is handed on,
 * and Check holds the next part against that record.
 */
#include "platform/http/RangeAnswer.h"

#include <curl/curl.h>

#include <algorithm>

namespace platform::http {
namespace {

[[noreturn]] void Refuse(const std::string& why)
{
    throw EHttpError("Invalid answer to a request for ranges: " + why, THttpFailure::hfRangesRefused);
}

bool IsMultipart(const std::string& contentType)
{
    constexpr std::string_view type = "multipart/";
    return contentType.size() >= type.size() && curl_strnequal(contentType.data(), type.data(), type.size());
}

} // namespace

TRangeAnswer::TRangeAnswer(TRangesAsk& ask, const THead& head, const decltype(THttpClient::OnWork)& work)
    : ask_(ask), work_(work)
{
    if (IsMultipart(head.contentType)) {
        const std::string boundary = ByteRangesBoundary(head.contentType);
        if (boundary.empty())
            Refuse("no valid boundary in \"" + head.contentType + "\"");
        multipart_.emplace(
            boundary, [this](const TBodyPart& part) { Check(part); },
            [this](uint64_t offset, const char* data, size_t count) { Deliver(offset, data, count); });
        return;
    }
    if (head.rangeFirst < 0)
        Refuse("no valid Content-Range");
    const TBodyPart part{static_cast<uint64_t>(head.rangeFirst), static_cast<uint64_t>(head.rangeLast),
                         static_cast<uint64_t>(head.rangeTotal)};
    Check(part);
    left_ = current_.Length();
    // A negative length passes, and left_ alone then marks the end.
    if (head.contentLength >= 0 && static_cast<uint64_t>(head.contentLength) != left_)
        Refuse("a Content-Length of " + std::to_string(head.contentLength) + " for a part of " +
               std::to_string(left_) + " bytes");
}

void TRangeAnswer::Check(const TBodyPart& part)
{
    if (part.Total != ask_.total)
        Refuse("a body of " + std::to_string(part.Total) + " bytes, not " + std::to_string(ask_.total));
    const TByteSpan span{part.First, part.Last + 1};
    // Touching parts pass: 0-49 and then 50-99 may together answer the asked span 0-99.
    if (!ask_.received.empty() && span.Start < ask_.received.back().End)
        Refuse("bytes " + std::to_string(part.First) + "-" + std::to_string(part.Last) + " after a later part");
    // The first span ending past the part's start is the only one that can hold it.
    const auto holder = std::upper_bound(ask_.spans.begin(), ask_.spans.end(), span.Start,
                                         [](uint64_t start, const TByteSpan& asked) { return start < asked.End; });
    // With [0,100) and [200,300) asked, 150-250 finds the second span but starts before it, and
    // 50-149 runs past the first.
    if (holder == ask_.spans.end() || span.Start < holder->Start || span.End > holder->End)
        Refuse("bytes " + std::to_string(part.First) + "-" + std::to_string(part.Last) + ", which were not asked for");
    current_ = span;
}

void TRangeAnswer::Feed(const char* data, size_t count)
{
    if (multipart_) {
        multipart_->Feed(data, count);
        return;
    }
    const size_t take = static_cast<size_t>(std::min<uint64_t>(left_, count));
    // At left_ 0 the offset equals current_.End, so going on would record the part twice.
    if (take == 0)
        return;
    // Taken before left_ shrinks: in [100,200) with 60 bytes left, the next one is 140.
    const uint64_t offset = current_.End - left_;
    left_ -= take;
    Deliver(offset, data, take);
}

void TRangeAnswer::Deliver(uint64_t offset, const char* data, size_t count)
{
    delivered_ += static_cast<int64_t>(count);
    if (work_)
        work_(TWorkMode::wmRead, delivered_);
    ask_.part(offset, data, count);
    // Recorded only after the handler returns, so a part whose last write raised does not count as
    // received.
    if (offset + count == current_.End)
        ask_.received.push_back(current_);
}

bool TRangeAnswer::Complete() const
{
    return multipart_ ? multipart_->Complete() : left_ == 0;
}

} // namespace platform::http
