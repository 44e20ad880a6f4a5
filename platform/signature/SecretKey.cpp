#include "platform/signature/SecretKey.h"

#include "platform/signature/Base64.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace platform {
namespace {

// The key's bytes: "Ed", the key derivation ("Sc" scrypt, or two NULs for
// none), the checksum ("B2"), the salt, opslimit and memlimit, then key id,
// secret key and checksum, encrypted by xor with the derived stream.
constexpr size_t kSaltAt = 6;
constexpr size_t kOpsAt = kSaltAt + 32;
constexpr size_t kMemAt = kOpsAt + 8;
constexpr size_t kSecretAt = kMemAt + 8;
constexpr size_t kSecretLength = 8 + 64 + 32;
constexpr size_t kKeyLength = kSecretAt + kSecretLength;

uint64_t Little64(const unsigned char* bytes)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

std::vector<unsigned char> KeyBytes(std::string_view text)
{
    // The first line is the untrusted comment; the key is the second.
    const size_t lineEnd = text.find('\n');
    if (lineEnd == std::string_view::npos)
        throw ESignatureError("The secret key file is not a minisign secret key");
    std::string_view line = text.substr(lineEnd + 1);
    line = line.substr(0, std::min(line.find('\n'), line.size()));
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    std::vector<unsigned char> bytes = Base64(line, "The secret key");
    if (bytes.size() != kKeyLength || std::memcmp(bytes.data(), "Ed", 2) != 0
        || std::memcmp(bytes.data() + 4, "B2", 2) != 0)
        throw ESignatureError("The secret key file is not a minisign secret key");
    return bytes;
}

bool ScryptProtected(const std::vector<unsigned char>& bytes)
{
    if (std::memcmp(bytes.data() + 2, "Sc", 2) == 0)
        return true;
    if (bytes[2] == 0 && bytes[3] == 0)
        return false;
    throw ESignatureError("The secret key uses an unknown key derivation");
}

} // namespace

bool TSecretKey::Protected(std::string_view text) { return ScryptProtected(KeyBytes(text)); }

TSecretKey TSecretKey::Open(std::string_view text, const std::string& password)
{
    if (sodium_init() < 0)
        throw ESignatureError("libsodium could not be initialised");
    std::vector<unsigned char> bytes = KeyBytes(text);
    unsigned char* secret = bytes.data() + kSecretAt;
    if (ScryptProtected(bytes)) {
        std::array<unsigned char, kSecretLength> stream{};
        if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password.data(), password.size(),
                                               bytes.data() + kSaltAt, Little64(bytes.data() + kOpsAt),
                                               static_cast<size_t>(Little64(bytes.data() + kMemAt)))
            != 0)
            throw ESignatureError("The secret key's password could not be applied (out of memory?)");
        for (size_t i = 0; i < kSecretLength; ++i)
            secret[i] ^= stream[i];
        sodium_memzero(stream.data(), stream.size());
    }
    // The checksum: BLAKE2b-256 of "Ed", key id and secret key. minisign -W
    // leaves it zero in an unprotected key; there the key pair check below
    // catches a damaged key.
    std::array<unsigned char, 32> checksum{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, checksum.size());
    crypto_generichash_update(&state, bytes.data(), 2);
    crypto_generichash_update(&state, secret, 8 + 64);
    crypto_generichash_final(&state, checksum.data(), checksum.size());
    const unsigned char* stored = secret + 8 + 64;
    bool opened = sodium_memcmp(checksum.data(), stored, checksum.size()) == 0
                  || (!ScryptProtected(bytes) && sodium_is_zero(stored, checksum.size()));
    // The public half must be the one the seed makes.
    std::array<unsigned char, 32> publicKey{};
    std::array<unsigned char, 64> expanded{};
    crypto_sign_seed_keypair(publicKey.data(), expanded.data(), secret + 8);
    opened = opened && sodium_memcmp(expanded.data(), secret + 8, expanded.size()) == 0;
    sodium_memzero(expanded.data(), expanded.size());
    TSecretKey key;
    if (opened) {
        std::memcpy(key.keyId_.data(), secret, 8);
        std::memcpy(key.key_.data(), secret + 8, 64);
    }
    sodium_memzero(bytes.data(), bytes.size());
    if (!opened)
        throw ESignatureError("Wrong password for the secret key");
    return key;
}

TSecretKey::~TSecretKey() { sodium_memzero(key_.data(), key_.size()); }

TSecretKey::TSecretKey(TSecretKey&& other) noexcept : keyId_(other.keyId_), key_(other.key_)
{
    sodium_memzero(other.key_.data(), other.key_.size());
}

std::string TSecretKey::Sign(const TDigest& digest, const std::string& untrustedComment,
                             const std::string& trustedComment) const
{
    // "ED": the signature of the file's BLAKE2b-512 digest.
    std::array<unsigned char, 2 + 8 + 64> line{'E', 'D'};
    std::memcpy(line.data() + 2, keyId_.data(), keyId_.size());
    crypto_sign_detached(line.data() + 10, nullptr, digest.data(), digest.size(), key_.data());
    // The global signature covers the file's signature and the trusted comment.
    std::vector<unsigned char> global(line.begin() + 10, line.end());
    global.insert(global.end(), trustedComment.begin(), trustedComment.end());
    std::array<unsigned char, 64> globalSignature{};
    crypto_sign_detached(globalSignature.data(), nullptr, global.data(), global.size(), key_.data());
    return "untrusted comment: " + untrustedComment + "\n" + ToBase64(line.data(), line.size()) + "\n"
           + "trusted comment: " + trustedComment + "\n" + ToBase64(globalSignature.data(), globalSignature.size())
           + "\n";
}

} // namespace platform
