/*
 * Runs the minisign program as a child process, first to make a key pair in the given folder and
 * then to sign files with it, turning a non-zero exit into an exception.
 */
#include "tests/signature/Minisign.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Snapshot.h"

#include <sstream>
#include <stdexcept>

namespace testsupport {
namespace {

constexpr const char* kMinisign = "/usr/bin/minisign";

void Run(const std::vector<std::string>& arguments)
{
    TChildProcess minisign(kMinisign, arguments);
    if (minisign.Wait() != 0)
        throw std::runtime_error("minisign failed: " + minisign.ErrorOutput());
}

} // namespace

TMinisignKey::TMinisignKey(const std::string& folder) : folder_(folder)
{
    Run({"-G", "-W", "-p", folder_ + "/test.pub", "-s", folder_ + "/test-only.key"});
    std::istringstream lines(ReadFile(folder_ + "/test.pub"));
    std::getline(lines, publicKey_); // the untrusted comment
    std::getline(lines, publicKey_);
}

std::string TMinisignKey::Sign(const std::string& fileName, const std::string& trustedComment, bool legacy) const
{
    // Each call writes over this same file, so its text is read back before the next one.
    const std::string signature = folder_ + "/made.minisig";
    std::vector<std::string> arguments = {"-S", "-s", folder_ + "/test-only.key", "-m", fileName,
                                          "-x", signature, "-t", trustedComment};
    // The legacy form signs the file itself, the default one its hash.
    if (legacy)
        arguments.push_back("-l");
    Run(arguments);
    return ReadFile(signature);
}

} // namespace testsupport
