#include "platform/delivery/PieceFetch.h"
#include "platform/delta/PiecePlanner.h"
#include "platform/delta/StampsFile.h"
#include "platform/signature/Signature.h"

#include <algorithm>

namespace platform {

namespace {

// A signature file is a few hundred bytes; a site sending more is broken or hostile.
constexpr int64_t kSignatureLimit = 64 * 1024;

// The version as a number's digits, without leading zeros.
std::string Digits(std::string version)
{
    version.erase(0, std::min(version.find_first_not_of('0'), version.size() - 1));
    return version;
}

} // namespace

std::string ValidatorOf(const std::string& etag, const std::string& lastModified)
{
    return !etag.empty() && etag.rfind("W/", 0) != 0 ? etag : lastModified;
}

TPieceFetch::TPieceFetch(THttpClient& http, std::string copy, std::string gameDir)
    : http_(http), copy_(std::move(copy)), gameDir_(std::move(gameDir))
{
}

std::string TPieceFetch::Beside(const std::string& name) const
{
    return copy_.substr(0, copy_.rfind('/') + 1) + name;
}

void TPieceFetch::Plan(const std::string& publisherKey, const std::string& version)
{
    // Without a manifest signed with the key, for this version, the archive comes whole.
    try {
        const std::string bytes = http_.Get(Beside(kManifestName),
                                            {.MaxContentLength = kMaxManifestBytes, .WholeAnswersOnly = true});
        const std::string signature =
            http_.Get(Beside(kManifestSignatureName), {.MaxContentLength = kSignatureLimit, .WholeAnswersOnly = true});
        manifest_ = VerifyManifest(TPublicKey::Parse(publisherKey), bytes, signature);
    } catch (const std::exception& error) {
        throw EWholeInstead(std::string("no manifest to go by: ") + error.what());
    }
    if (Digits(manifest_->Manifest.Version) != Digits(version))
        throw EWholeInstead("the manifest is for another version");

    const TManifest& manifest = manifest_->Manifest;
    TPiecePlanner planner(manifest, gameDir_, ReadStampsFile(gameDir_));
    for (size_t index = 0; index < manifest.Entries.size(); ++index) {
        if (planner.Plan()[index].Way != TEntryWay::Chunks)
            continue;
        const TManifestEntry& entry = manifest.Entries[index];
        if (entry.ChunkListHeadLength > MaxHead)
            throw EWholeInstead("a chunk list is too long");
        // The lists are named by their content: no validator is needed to know them.
        const std::string url = Beside(ChunkListFileName(entry.ChunkListSha256));
        std::string listValidator;
        const auto fetchList = [&](const TPieceLayout& layout) {
            std::string bytes;
            FetchInOrder(url, entry.ChunkListLength, layout, listValidator, [&] { return uint64_t(bytes.size()); },
                         [&](const char* data, size_t count) { bytes.append(data, count); });
            return bytes;
        };
        const std::string head = fetchList(TPieceLayout({{0, entry.ChunkListHeadLength}}));
        std::vector<TByteSpan> spans;
        try {
            spans = planner.TakeHead(index, head);
        } catch (const EManifestError& error) {
            throw EWholeInstead(error.what());
        }
        const TPieceLayout recordsLayout(spans);
        if (recordsLayout.Length() > MaxRecords)
            throw EWholeInstead("a chunk list is too long");
        const std::string records = fetchList(recordsLayout);
        std::vector<std::string> parts;
        size_t at = 0;
        for (const TByteSpan& span : spans) {
            parts.push_back(records.substr(at, span.Length()));
            at += span.Length();
        }
        try {
            planner.TakeRecords(index, parts);
        } catch (const EManifestError& error) {
            throw EWholeInstead(error.what());
        }
    }
    pieces_ = planner.Plan();
    layout_ = TPieceLayout(ArchiveSpans(manifest, pieces_));
}

void TPieceFetch::Fetch(TStream& into, std::string& validator)
{
    FetchInOrder(copy_, manifest_->Manifest.ArchiveLength, layout_, validator,
                 [&] { return static_cast<uint64_t>(into.Position()); },
                 [&](const char* data, size_t count) { into.Write(data, count); });
}

void TPieceFetch::FetchInOrder(const std::string& url, uint64_t total, const TPieceLayout& layout,
                               std::string& validator, const std::function<uint64_t()>& position,
                               const std::function<void(const char*, size_t)>& write)
{
    const std::vector<TByteSpan>& spans = layout.Spans();
    for (;;) {
        const uint64_t done = position();
        if (done >= layout.Length())
            return;
        // The spans still to come, the first one from where the bytes so far end.
        std::vector<TByteSpan> asked;
        uint64_t local = 0;
        for (const TByteSpan& span : spans) {
            if (local + span.Length() > done)
                asked.push_back({span.Start + (done > local ? done - local : 0), span.End});
            local += span.Length();
            if (asked.size() == (oneAtATime_ ? 1 : kRangesPerRequest))
                break;
        }
        // Parts come in order; one starting past the next byte due leaves a gap, which the site must fill first.
        const auto part = [&](uint64_t offset, const char* data, size_t count) {
            const std::optional<uint64_t> at = layout.Local(offset, count);
            const uint64_t next = position();
            if (!at || *at > next)
                throw EHttpError("The site left out a part asked for", THttpFailure::hfRangesRefused);
            const uint64_t known = std::min<uint64_t>(next - *at, count);
            write(data + known, count - known);
        };
        try {
            http_.GetRanges(url, asked, validator, total, part);
        } catch (const EHttpError& error) {
            // An answer other than a success says the site does not hold what the manifest names.
            if (error.Kind == THttpFailure::hfStatus)
                throw EWholeInstead(std::string("the site does not hold the pieces: ") + error.what());
            if (error.Kind != THttpFailure::hfRangesRefused)
                throw;
            if (asked.size() == 1)
                throw EWholeInstead(std::string("the site does not send ranges: ") + error.what());
            oneAtATime_ = true;
            continue;
        }
        if (validator.empty())
            validator = ValidatorOf(http_.Response().ETag, http_.Response().LastModified);
        // A site that answered with fewer parts than asked is asked for the rest one at a time.
        if (position() == done) {
            if (asked.size() == 1)
                throw EWholeInstead("the site does not send the ranges asked for");
            oneAtATime_ = true;
        }
    }
}

} // namespace platform
