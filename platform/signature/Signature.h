#pragma once
#include "platform/framework/Errors.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A key or signature that cannot be read, or a signature that does not hold.
class ESignatureError : public EPlatformError {
public:
    using EPlatformError::EPlatformError;
};

using TKeyId = std::array<unsigned char, 8>;
using TDigest = std::array<unsigned char, 64>; // BLAKE2b-512

// A minisign public key: the base64 line starting with "RW" that `minisign -G` writes.
struct TPublicKey {
    TKeyId KeyId{};
    std::array<unsigned char, 32> Key{};

    // Raises ESignatureError when the line is not such a key.
    static TPublicKey Parse(std::string_view line);
};

// A minisign signature file: an untrusted comment line, the signature line,
// the trusted comment line and the signature over signature and trusted comment.
struct TSignature {
    bool Prehashed = true; // "ED" signs the file's BLAKE2b-512 digest, legacy "Ed" the file itself
    TKeyId KeyId{};
    std::array<unsigned char, 64> FileSignature{};
    std::string TrustedComment; // the text after "trusted comment: "
    std::array<unsigned char, 64> GlobalSignature{};

    // Raises ESignatureError when the text is not such a file.
    static TSignature Parse(std::string_view text);
};

// BLAKE2b-512 of bytes fed piece by piece, so a file can be hashed while it arrives.
class TFileDigest {
public:
    TFileDigest();
    ~TFileDigest();
    TFileDigest(const TFileDigest&) = delete;
    TFileDigest& operator=(const TFileDigest&) = delete;

    void Reset();
    void Update(const char* data, size_t count);
    // The digest of everything fed since the last reset; feeding may go on.
    TDigest Value() const;
    int64_t Length() const { return length_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    int64_t length_ = 0;
};

// The BLAKE2b-512 digest of a file read from disk, dispatching events
// meanwhile (so only the window's thread calls it); raises ESignatureError
// when it cannot be read.
TDigest DigestOfFile(const std::string& fileName);

// Checks that the file was signed with the key: same key id, the file's
// signature, and the signature over the trusted comment. `digest` is the
// file's BLAKE2b-512 when already known; without it, and always for the
// legacy form, the file is read back whole, as DigestOfFile reads it (the
// legacy form holds all of it in memory). Returns the trusted comment; raises
// ESignatureError when any check fails or the file cannot be read.
std::string VerifyFile(const TPublicKey& key, const TSignature& signature, const std::string& fileName,
                       const std::optional<TDigest>& digest = std::nullopt);

} // namespace platform
