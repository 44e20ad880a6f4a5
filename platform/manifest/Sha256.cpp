#include "platform/manifest/Sha256.h"

#include <nettle/sha2.h>

namespace platform {

// nettle's, as it picks the processor's SHA instructions where there are
// some: hashing is most of the work of checking an update's pieces.
struct TSha256Hash::State {
    sha256_ctx hash;
};

TSha256Hash::TSha256Hash() : state_(std::make_unique<State>())
{
    sha256_init(&state_->hash);
}

TSha256Hash::~TSha256Hash() = default;

void TSha256Hash::Update(const void* data, size_t count)
{
    sha256_update(&state_->hash, count, static_cast<const uint8_t*>(data));
}

TSha256 TSha256Hash::Finish()
{
    TSha256 digest;
    // It also starts the context again.
    sha256_digest(&state_->hash, digest.size(), digest.data());
    return digest;
}

TSha256 Sha256Of(const void* data, size_t count)
{
    TSha256Hash hash;
    hash.Update(data, count);
    return hash.Finish();
}

std::string HexOf(const TSha256& digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

} // namespace platform
