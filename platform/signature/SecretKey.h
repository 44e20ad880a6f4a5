#pragma once
#include "platform/signature/Signature.h"

#include <array>
#include <string>
#include <string_view>

namespace platform {

// A minisign secret key, as `minisign -G` writes it: scrypt-protected, or
// unprotected with -W. Only the publisher holds one.
class TSecretKey {
public:
    // Reads the key file's text and opens it with the password (ignored for
    // an unprotected key). Raises ESignatureError when the text is no such
    // key or the password does not open it.
    static TSecretKey Open(std::string_view text, const std::string& password);
    ~TSecretKey();
    TSecretKey(TSecretKey&& other) noexcept;
    TSecretKey(const TSecretKey&) = delete;
    TSecretKey& operator=(const TSecretKey&) = delete;
    TSecretKey& operator=(TSecretKey&&) = delete;

    // Whether the key file asks for a password.
    static bool Protected(std::string_view text);

    // The text of a signature file over a file whose BLAKE2b-512 is `digest`,
    // byte for byte as `minisign -S -c UNTRUSTED -t TRUSTED` writes it.
    std::string Sign(const TDigest& digest, const std::string& untrustedComment,
                     const std::string& trustedComment) const;

private:
    TSecretKey() = default;
    TKeyId keyId_{};
    std::array<unsigned char, 64> key_{}; // Ed25519: seed, then public key
};

} // namespace platform
