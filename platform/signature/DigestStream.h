#pragma once
#include "platform/framework/Stream.h"
#include "platform/signature/Signature.h"

#include <optional>

namespace platform {

// Passes everything on to another stream and hashes the bytes written, so a
// download is hashed as it arrives and never has to be read again.
class TDigestStream : public TStreamFilter {
public:
    using TStreamFilter::TStreamFilter;

    // Emptying the stream, as a client does before following a redirect, starts the digest again.
    void SetSize(int64_t size) override;
    void Write(const char* data, size_t count) override;

    // The digest of the stream's whole content; none when the bytes were not
    // written in one pass from the start to the end.
    std::optional<TDigest> Digest() const;

private:
    TFileDigest digest_;
    bool inOrder_ = true;
};

} // namespace platform
