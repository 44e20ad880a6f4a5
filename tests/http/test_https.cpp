/*
 * Runs the HTTP client against an nginx site over TLS and checks which certificates it accepts and
 * which redirects it follows. HttpsTest::SetUp writes the file to download and hands the client
 * the test authority's certificate; a test then has that authority issue a server certificate and
 * starts a site with it. UntrustedSite swaps in another authority, another name or a client
 * without the test authority, and expects an error and an empty access log. The redirect test adds
 * a plain HTTP server that must see no request.
 */
#include "platform/http/HttpClient.h"
#include "tests/support/NginxSite.h"
#include "tests/support/TestAuthority.h"
#include "tests/support/TestServer.h"
#include "tests/support/Environment.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>


#include <filesystem>
#include <fstream>
#include <memory>

using namespace platform;
using namespace testsupport;

namespace {

const char* const kWineTakesAnyCertificate =
    "wine's Schannel does not check a server's certificate, which Windows does when no CA file is given: "
    "it takes this one, which Windows refuses";

// A site behind nginx over TLS, its certificate signed by an authority made
// for the test, which the client is told to trust.
class HttpsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, and googletest then leaves the test body out, so no test
        // tries to start a missing nginx.
        if (!NginxSite::Available())
            GTEST_SKIP() << "nginx is not installed";
        std::filesystem::create_directories(Path("site/kalmoor"));
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a site can serve it.
        std::ofstream(Path("site/kalmoor/Kalmoor-Update.zip"), std::ios::binary) << "archive bytes";
        client.HandleRedirects = true;
        client.TestAuthorities = authority.Certificate();
    }

    std::string Path(const std::string& name) const { return folder.Path() + "/" + name; }
    std::unique_ptr<NginxSite> Site(const NginxTls& tls, const std::string& serverLines = {}) const
    {
        return std::make_unique<NginxSite>(Path("site"), tls, serverLines);
    }

    // authority is built from folder.Path(), so folder must be declared before it; destruction
    // runs the other way round.
    TScratchFolder folder;
    TTestAuthority authority{folder.Path()};
    THttpClient client;
};

TEST_F(HttpsTest, AVerifiedSiteAnswers)
{
    const auto site = Site(authority.Issue("loopback", HttpsHostAltName()));
    EXPECT_EQ(client.Get(site->BaseUrl() + "/kalmoor/Kalmoor-Update.zip"), "archive bytes");
    EXPECT_EQ(client.Response().ResponseCode, 200);
}

// Each row is a site whose certificate must not be accepted.
struct Untrusted {
    std::string name;
    bool otherAuthority;         // signed by an authority the client does not know
    std::string altName;         // the names the certificate is valid for
    bool trustTestAuthority;     // false: only the system's authorities
};

void PrintTo(const Untrusted& row, std::ostream* out) { *out << row.name; }

class UntrustedSite : public HttpsTest, public ::testing::WithParamInterface<Untrusted> {};

TEST_P(UntrustedSite, IsRefusedBeforeARequest)
{
    const Untrusted& row = GetParam();
    if (!row.trustTestAuthority && UnderWine())
        GTEST_SKIP() << kWineTakesAnyCertificate;
    std::filesystem::create_directories(Path("other"));
    const TTestAuthority other(Path("other"));
    const auto site = Site((row.otherAuthority ? other : authority).Issue("server", row.altName));
    // A client of its own, as the fixture's already trusts the test authority and would accept the
    // SystemAuthoritiesOnly row.
    THttpClient checking;
    if (row.trustTestAuthority)
        checking.TestAuthorities = authority.Certificate();
    EXPECT_THROW(checking.Get(site->BaseUrl() + "/kalmoor/Kalmoor-Update.zip"), EHttpError);
    EXPECT_TRUE(site->AccessLog().empty());
}

INSTANTIATE_TEST_SUITE_P(CertificatesAndNames, UntrustedSite, ::testing::Values(
    Untrusted{"SystemAuthoritiesOnly", false, HttpsHostAltName(), false},
    Untrusted{"UnknownAuthority", true, HttpsHostAltName(), true},
    Untrusted{"OtherHostName", false, "DNS:update.kalmoor.invalid", true},
    Untrusted{"OtherAddress", false, "IP:127.0.0.2", true}),
    [](const auto& info) { return info.param.name; });

TEST_F(HttpsTest, RedirectsStayOnHttps)
{
    TestServer plain;
    plain.Serve("/kalmoor/Kalmoor-Update.zip", Ok("from plain http"));
    // /moved gives only a path, so its target is on the same https site; /down names the plain
    // server in full and so changes the scheme.
    const auto site = Site(authority.Issue("loopback", HttpsHostAltName()),
                           "location = /moved { return 302 /kalmoor/Kalmoor-Update.zip; }\n"
                           "location = /down { return 302 " + plain.BaseUrl() + "/kalmoor/Kalmoor-Update.zip; }");

    EXPECT_EQ(client.Get(site->BaseUrl() + "/moved"), "archive bytes");
    try {
        client.Get(site->BaseUrl() + "/down");
        ADD_FAILURE() << "a redirect to http was followed";
    } catch (const EHttpError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Redirect from https to http refused: " + plain.BaseUrl() + "/kalmoor/Kalmoor-Update.zip");
    }
    EXPECT_TRUE(plain.Requests().empty());
}

} // namespace
