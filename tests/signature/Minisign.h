#pragma once
#include <string>

namespace testsupport {

// A minisign key pair made for one test in a folder of its own, with no password.
class TMinisignKey {
public:
    explicit TMinisignKey(const std::string& folder);

    // The public key line, "RW...".
    const std::string& PublicKey() const { return publicKey_; }
    // Signs the file with the trusted comment and returns the signature file's text.
    std::string Sign(const std::string& fileName, const std::string& trustedComment, bool legacy = false) const;

private:
    std::string folder_;
    std::string publicKey_;
};

} // namespace testsupport
