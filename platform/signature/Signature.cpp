/*
 * Parses minisign public keys and signature files, computes BLAKE2b-512 digests and checks a file
 * against both. The parsers cut text into lines, decode the base64 and copy fixed byte ranges into
 * their structures, throwing ESignatureError at the first mismatch. VerifyFile takes those
 * structures, gets the file's digest or its whole content, and checks the file's signature before
 * that of the trusted comment. Files are read through one block reader, which dispatches events as
 * it goes, so other handlers can run before a call returns.
 */
#include "platform/signature/Signature.h"

#include "platform/framework/Dispatch.h"
#include "platform/signature/Base64.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr size_t kReadBlock = 1 << 20;

void Initialise()
{
    // If the initialisation throws, the flag stays unset and the next caller tries again.
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0)
            throw ESignatureError("libsodium could not be initialised");
    });
}

// Lines end in LF, or CRLF when the file passed through a Windows tool.
std::vector<std::string_view> Lines(std::string_view text)
{
    // The views point into the caller's text, which must outlive them.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        // A last line without LF has end equal to the size, so end + 1 must be clamped.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    // Blank lines at the end do not count, so the parsers can insist on an exact number:
    // "a\r\nb\n\n" gives two lines. Blank lines in between stay.
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

template <size_t N> void CopyTo(std::array<unsigned char, N>& target, const unsigned char* source)
{
    std::memcpy(target.data(), source, N);
}

// Hands the file's bytes to `take` block by block, after telling `sized` its
// size, dispatching events between blocks: a game's archive takes seconds to read.
void ReadFileBlocks(const std::string& fileName, const std::function<void(std::streamoff size)>& sized,
                    const std::function<void(const char* data, size_t count)>& take)
{
    // A narrow name would be read in the system's code page on Windows; ours are UTF-8.
    std::ifstream file(std::filesystem::path(std::u8string(fileName.begin(), fileName.end())), std::ios::binary);
    if (!file)
        throw ESignatureError("Cannot open file \"" + fileName + "\"");
    // A position that cannot be told comes back as -1 and is reported as size 0, so the size is a
    // hint, not a promise.
    sized(std::max<std::streamoff>(0, file.seekg(0, std::ios::end).tellg()));
    file.seekg(0);
    std::vector<char> block(kReadBlock);
    // The last, partial block makes read fail yet still has a count, so gcount decides; an empty
    // file never reaches `take`.
    while (file.read(block.data(), static_cast<std::streamsize>(block.size())) || file.gcount() > 0) {
        take(block.data(), static_cast<size_t>(file.gcount()));
        ProcessMessagesPaced();
    }
    if (file.bad())
        throw ESignatureError("Cannot read file \"" + fileName + "\"");
}

std::string ReadWholeFile(const std::string& fileName)
{
    std::string bytes;
    // Reserving the size first spares the string repeated regrowth as blocks are appended.
    ReadFileBlocks(
        fileName, [&](std::streamoff size) { bytes.reserve(static_cast<size_t>(size)); },
        [&](const char* data, size_t count) { bytes.append(data, count); });
    return bytes;
}

} // namespace

TPublicKey TPublicKey::Parse(std::string_view line)
{
    Initialise();
    const auto lines = Lines(line);
    if (lines.size() != 1)
        throw ESignatureError("A public key is one line");
    const auto bytes = Base64(lines[0], "The public key");
    // The 42 bytes are the tag "Ed", 8 of key id and 32 of key, hence the offsets 2 and 10 below.
    if (bytes.size() != 2 + 8 + 32 || bytes[0] != 'E' || bytes[1] != 'd')
        throw ESignatureError("Not a minisign Ed25519 public key");
    TPublicKey key;
    CopyTo(key.KeyId, bytes.data() + 2);
    CopyTo(key.Key, bytes.data() + 10);
    return key;
}

TSignature TSignature::Parse(std::string_view text)
{
    Initialise();
    const auto lines = Lines(text);
    // In order: untrusted comment, signature, trusted comment, global signature. Only the prefix
    // of the first is checked; its text is not kept.
    if (lines.size() != 4)
        throw ESignatureError("A signature file has four lines");
    if (lines[0].substr(0, kUntrusted.size()) != kUntrusted)
        throw ESignatureError("The signature file does not start with an untrusted comment");
    if (lines[2].substr(0, kTrusted.size()) != kTrusted)
        throw ESignatureError("The signature file has no trusted comment");

    const auto bytes = Base64(lines[1], "The signature");
    // "ED" marks a signature over the file's digest, "Ed" one over the file's own bytes;
    // VerifyFile branches on this through Prehashed.
    if (bytes.size() != 2 + 8 + 64 || bytes[0] != 'E' || (bytes[1] != 'D' && bytes[1] != 'd'))
        throw ESignatureError("Not a minisign Ed25519 signature");
    const auto global = Base64(lines[3], "The trusted comment signature");
    if (global.size() != 64)
        throw ESignatureError("The trusted comment signature has the wrong length");

    TSignature signature;
    signature.Prehashed = bytes[1] == 'D';
    CopyTo(signature.KeyId, bytes.data() + 2);
    CopyTo(signature.FileSignature, bytes.data() + 10);
    // Stored without its prefix, because the global signature covers only the text after it.
    signature.TrustedComment = std::string(lines[2].substr(kTrusted.size()));
    CopyTo(signature.GlobalSignature, global.data());
    return signature;
}

struct TFileDigest::State {
    crypto_generichash_state hash;
};

TFileDigest::TFileDigest() : state_(std::make_unique<State>())
{
    // libsodium must be initialised before Reset makes its first hash call.
    Initialise();
    Reset();
}

// Defined here, where State is complete, as deleting it requires.
TFileDigest::~TFileDigest() = default;

void TFileDigest::Reset()
{
    // The output length is an input to BLAKE2b itself, so Value has to finish with this same
    // length.
    crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
    length_ = 0;
}

void TFileDigest::Update(const char* data, size_t count)
{
    crypto_generichash_update(&state_->hash, reinterpret_cast<const unsigned char*>(data), count);
    length_ += static_cast<int64_t>(count);
}

// Can be called midway: it gives the digest of the bytes so far, and Update may carry on
// afterwards.
TDigest TFileDigest::Value() const
{
    // Finishing consumes the state, so finish a copy.
    State finished = *state_;
    TDigest digest;
    crypto_generichash_final(&finished.hash, digest.data(), digest.size());
    return digest;
}

TDigest DigestOfFile(const std::string& fileName)
{
    TFileDigest digest;
    ReadFileBlocks(
        fileName, [](std::streamoff) {}, [&](const char* data, size_t count) { digest.Update(data, count); });
    return digest.Value();
}

// Returns the trusted comment only once both signatures hold; any failure throws, so a caller
// never gets unverified text.
std::string VerifyFile(const TPublicKey& key, const TSignature& signature, const std::string& fileName,
                       const std::optional<TDigest>& digest)
{
    Initialise();
    // Checked first, so a signature by another key gets its own message and the file is not read
    // for nothing.
    if (signature.KeyId != key.KeyId)
        throw ESignatureError("The signature was made with a different key");

    bool valid = false;
    if (signature.Prehashed) {
        // A digest handed in is used as it is and the file is not opened, so it must come from
        // that same file's content.
        const TDigest fileDigest = digest ? *digest : DigestOfFile(fileName);
        valid = crypto_sign_verify_detached(signature.FileSignature.data(), fileDigest.data(), fileDigest.size(),
                                            key.Key.data()) == 0;
    } else {
        // This form signs the content itself, so the whole file has to be in memory and a given
        // digest goes unused.
        const std::string bytes = ReadWholeFile(fileName);
        valid = crypto_sign_verify_detached(signature.FileSignature.data(),
                                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                            key.Key.data()) == 0;
    }
    if (!valid)
        throw ESignatureError("The signature does not match the file");

    // The signed message is the 64 signature bytes followed directly by the comment, which ties
    // the comment to this one file signature.
    std::string signedPart(signature.FileSignature.begin(), signature.FileSignature.end());
    signedPart += signature.TrustedComment;
    if (crypto_sign_verify_detached(signature.GlobalSignature.data(),
                                    reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size(),
                                    key.Key.data()) != 0)
        throw ESignatureError("The signature of the trusted comment does not match");
    return signature.TrustedComment;
}

} // namespace platform
