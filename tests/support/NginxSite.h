#pragma once
#include "tests/support/Files.h"

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class TNginxProcess;

// A certificate and its key, PEM files; empty serves plain http.
struct NginxTls {
    std::string certificate;
    std::string key;
};

// A real nginx serving a folder on 127.0.0.1, for end-to-end tests. It runs
// as one foreground process with all its files in a private prefix folder,
// and dies with the test that started it (on Linux with the thread), so none
// outlives a crashed test. Windows tests run Linux's nginx under wine.
class NginxSite {
public:
    // Whether the nginx binary is installed, and can be started from here.
    static bool Available();

    // Throws std::runtime_error, with nginx's own log, when it does not come up.
    // `serverLines` go into the server block as they are, e.g. a redirect.
    explicit NginxSite(const std::string& root, NginxTls tls = {}, std::string serverLines = {});
    ~NginxSite();
    NginxSite(const NginxSite&) = delete;
    NginxSite& operator=(const NginxSite&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:PORT"; with a certificate "https://" and HttpsHost()
    // (Environment.h), which resolves to the same address.
    std::string BaseUrl() const;

    // One line per request served: the request line and the status,
    // e.g. "GET /Content/download.php?id=10 HTTP/1.1 200".
    std::vector<std::string> AccessLog() const;
    // nginx writes a line only after the response has left, so a client can
    // be done before its line is there.
    bool WaitForRequests(size_t count, int timeoutMs) const;

private:
    bool Start(const std::string& root);
    void Stop();

    NginxTls tls_;
    std::string serverLines_;
    TScratchFolder scratch_{"kalmoor-nginx"};
    const std::string prefix_ = scratch_.Path();
    std::unique_ptr<TNginxProcess> nginx_;
    int port_ = 0;
};

} // namespace testsupport
