/*
 * Makes a self-signed root and server certificates under it by running openssl, waiting for each
 * run to end. The constructor writes the root's certificate and key, which Issue() then signs
 * with; the steps hand their results on as files.
 */
#include "tests/support/TestAuthority.h"
#include "tests/support/ChildProcess.h"

#include <fstream>
#include <stdexcept>
#include <vector>

namespace testsupport {
namespace {

constexpr const char* kOpenssl = "/usr/bin/openssl";

void Openssl(const std::vector<std::string>& arguments)
{
    TChildProcess openssl(kOpenssl, arguments);
    // An exit code other than 0 becomes an exception, so no later step works on files that were
    // not made.
    if (openssl.Wait() != 0)
        throw std::runtime_error("openssl " + arguments.front() + " failed: " + openssl.ErrorOutput());
}

} // namespace

TTestAuthority::TTestAuthority(const std::string& folder)
    : folder_(folder), certificate_(folder + "/authority.pem"), key_(folder + "/authority.key")
{
    // It signs with RSA: wine's crypt32 refuses an ECDSA signature whose r or s
    // is shorter than the curve's 32 bytes, one in about 128 of them.
    Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=Kalmoor test authority",
             "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
             "-keyout", key_, "-out", certificate_});
}

NginxTls TTestAuthority::Issue(const std::string& name, const std::string& altName) const
{
    // The name "site" gives site.pem and site.key; issuing it again writes over them.
    const NginxTls issued{folder_ + "/" + name + ".pem", folder_ + "/" + name + ".key"};
    const std::string request = folder_ + "/" + name + ".csr";
    const std::string extensions = folder_ + "/" + name + ".ext";
    // The temporary stream closes at the end of this statement, so openssl finds the file
    // complete.
    std::ofstream(extensions) << "subjectAltName=" << altName << "\n";
    Openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
             "/CN=" + name, "-keyout", issued.key, "-out", request});
    // The alternative name enters here through the extension file; the request itself carries only
    // the common name.
    Openssl({"x509", "-req", "-in", request, "-CA", certificate_, "-CAkey", key_, "-CAcreateserial", "-days", "1",
             "-extfile", extensions, "-out", issued.certificate});
    return issued;
}

} // namespace testsupport
