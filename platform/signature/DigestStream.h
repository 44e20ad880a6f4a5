#pragma once
#include "platform/framework/Stream.h"
#include "platform/signature/Signature.h"

#include <optional>

namespace platform {

// Passes everything on to another stream and hashes the bytes written, so a
// download is hashed as it arrives and never has to be read again.
class TDigestStream : public TStream {
public:
    explicit TDigestStream(TStream& target) : target_(target) {}

    int64_t Size() const override { return target_.Size(); }
    // Emptying the stream, as a client does before following a redirect, starts the digest again.
    void SetSize(int64_t size) override;
    int64_t Position() const override { return target_.Position(); }
    void Seek(int64_t position) override { target_.Seek(position); }
    void Write(const char* data, size_t count) override;
    size_t Read(char* data, size_t count) override { return target_.Read(data, count); }

    // The digest of the stream's whole content; none when the bytes were not
    // written in one pass from the start to the end.
    std::optional<TDigest> Digest() const;

private:
    TStream& target_;
    TFileDigest digest_;
    bool inOrder_ = true;
};

} // namespace platform
