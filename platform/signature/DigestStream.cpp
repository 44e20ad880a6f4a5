/*
 * Keeps the digest's length in step with the target's position: a write elsewhere or a cut below
 * the hashed length clears a flag that only SetSize(0) sets again.
 */
#include "platform/signature/DigestStream.h"

namespace platform {

void TDigestStream::SetSize(int64_t size)
{
    target_.SetSize(size);
    if (size == 0) {
        digest_.Reset();
        inOrder_ = true;
    } else if (size < digest_.Length()) {
        inOrder_ = false;
    }
}

void TDigestStream::Write(const char* data, size_t count)
{
    // Has to come before the write, which moves the position.
    if (target_.Position() != digest_.Length())
        inOrder_ = false;
    target_.Write(data, count);
    if (inOrder_)
        digest_.Update(data, count);
}

std::optional<TDigest> TDigestStream::Digest() const
{
    if (!inOrder_ || digest_.Length() != target_.Size())
        return std::nullopt;
    return digest_.Value();
}

} // namespace platform
