#pragma once
#include "tests/support/NginxSite.h"

#include <string>

namespace testsupport {

// A certificate authority made with openssl for one test, valid for a day,
// with all its files in a folder of the test's own.
class TTestAuthority {
public:
    // Raises std::runtime_error with openssl's own message when it fails.
    explicit TTestAuthority(const std::string& folder);

    // The authority's certificate, a PEM file a client can be told to trust.
    const std::string& Certificate() const { return certificate_; }
    // A server certificate signed by the authority, for the subjectAltName
    // given, e.g. "IP:127.0.0.1" or "DNS:elsewhere.invalid".
    NginxTls Issue(const std::string& name, const std::string& altName) const;

private:
    std::string folder_;
    std::string certificate_;
    std::string key_;
};

} // namespace testsupport
