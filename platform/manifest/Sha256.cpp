#include "platform/manifest/Sha256.h"

#include <sodium.h>

#include <stdexcept>

namespace platform {

struct TSha256Hash::State {
    crypto_hash_sha256_state hash;
};

TSha256Hash::TSha256Hash() : state_(std::make_unique<State>())
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
    crypto_hash_sha256_init(&state_->hash);
}

TSha256Hash::~TSha256Hash() = default;

void TSha256Hash::Update(const void* data, size_t count)
{
    crypto_hash_sha256_update(&state_->hash, static_cast<const unsigned char*>(data), count);
}

TSha256 TSha256Hash::Finish()
{
    TSha256 digest;
    crypto_hash_sha256_final(&state_->hash, digest.data());
    crypto_hash_sha256_init(&state_->hash);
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
