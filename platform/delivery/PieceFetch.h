#pragma once
#include "platform/framework/Errors.h"
#include "platform/framework/Stream.h"
#include "platform/http/HttpClient.h"
#include "platform/manifest/Manifest.h"
#include "platform/manifest/PiecePlan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The update must come as the whole archive instead: the site has no
// manifest for it, or one not signed with the key, for another version or
// archive, or it does not send the ranges asked for.
class EWholeInstead : public EPlatformError {
public:
    using EPlatformError::EPlatformError;
};

// An update from its signed manifest: what the game folder lacks of it,
// fetched in pieces from the archive's copy and the chunk lists beside it.
// Every length it asks for is bounded by the manifest, and the lists' by the
// bounds below, whatever the manifest says.
class TPieceFetch {
public:
    // The most of a chunk list's head, and of the group records of one entry, held at once.
    static constexpr uint64_t MaxHead = 8 << 20;
    static constexpr uint64_t MaxRecords = 32 << 20;

    // `copy` is the archive's URL.
    TPieceFetch(THttpClient& http, std::string copy, std::string gameDir);

    // Fetches the manifest and its signature, checks them with the key and
    // that the manifest is for `version`, reads the game folder and fetches
    // what it needs of the chunk lists. Raises EWholeInstead, or what a
    // request for a chunk list raises when no answer comes (none, cut short, too slow).
    // Dispatches events while it reads and waits.
    void Plan(const std::string& publisherKey, const std::string& version);

    const TSignedManifest& Manifest() const { return *manifest_; }
    const TPiecePlan& Pieces() const { return pieces_; }
    // Where the pieces lie in the local file: one after the other.
    const TPieceLayout& Layout() const { return layout_; }

    // Writes the pieces into `into` from its position on, in order, which
    // counts the bytes of the layout already there (of a kept part). Asks
    // with `validator` as If-Range when not empty, and otherwise notes the
    // first answer's, which asks the rest of the run's requests: a
    // changed archive then answers with all of it, which is refused.
    // Several pieces go into one request until the site refuses that, then
    // one. Raises EWholeInstead when it refuses one piece too, or answers
    // with a failure; otherwise what the request or `into` raises, with what
    // arrived written.
    void Fetch(TStream& into, std::string& validator);

private:
    // Fetches `spans` of the file at `url`, `total` bytes long, in order
    // into `write`, from the layout's `position` bytes on.
    void FetchInOrder(const std::string& url, uint64_t total, const TPieceLayout& layout, std::string& validator,
                      const std::function<uint64_t()>& position,
                      const std::function<void(const char*, size_t)>& write);
    std::string Beside(const std::string& name) const;

    THttpClient& http_;
    const std::string copy_;
    const std::string gameDir_;
    std::optional<TSignedManifest> manifest_;
    TPiecePlan pieces_;
    TPieceLayout layout_;
    // Once a site refused several ranges in one request, each goes alone.
    bool oneAtATime_ = false;
};

// The validator that asks for the rest of the same file: a strong ETag, else
// the date it was last modified; empty when the answer gave neither.
std::string ValidatorOf(const std::string& etag, const std::string& lastModified);

} // namespace platform
