/*
 * Runs nginx on a generated configuration and counts it as started only once it accepts a
 * connection. The constructor tries up to three times, each with a newly picked port and a
 * rewritten configuration, in one prefix folder that the attempts share. What was served is known
 * only from the access log in that folder, read afresh on each query. Destruction ends the process
 * first, before the scratch folder is removed with the members.
 */
#include "tests/support/NginxSite.h"
#include "tests/support/Environment.h"
#include "tests/support/NginxProcess.h"
#include "tests/support/Socket.h"

#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

constexpr auto kStartBound = std::chrono::seconds(5);
constexpr auto kPollStep = std::chrono::milliseconds(10);

// Paths without a leading "/" are taken from the prefix folder (nginx -p).
std::string Config(const std::string& root, int port, const NginxTls& tls, const std::string& serverLines)
{
    // A single foreground process, so the child we started is the server itself and ending it
    // leaves no worker behind.
    std::ostringstream conf;
    conf << "daemon off;\n"
            "master_process off;\n"
            "pid nginx.pid;\n"
            "error_log error.log;\n"
            "events { worker_connections 64; }\n"
            "http {\n"
            "    log_format requests '$request $status';\n"
            "    access_log access.log requests;\n"
            "    client_body_temp_path temp/body;\n"
            "    proxy_temp_path temp/proxy;\n"
            "    fastcgi_temp_path temp/fastcgi;\n"
            "    uwsgi_temp_path temp/uwsgi;\n"
            "    scgi_temp_path temp/scgi;\n"
            "    default_type application/octet-stream;\n"
            "    server {\n"
            "        listen 127.0.0.1:" << port << (tls.certificate.empty() ? "" : " ssl") << ";\n"
            "        root \"" << root << "\";\n";
    if (!tls.certificate.empty())
        conf << "        ssl_certificate \"" << tls.certificate << "\";\n"
                "        ssl_certificate_key \"" << tls.key << "\";\n";
    conf << serverLines << "\n"
            "        # No PHP here: the download script is a plain file saved under its name.\n"
            "        location = /Content/download.php { }\n"
            "    }\n"
            "}\n";
    return conf.str();
}

} // namespace

bool NginxSite::Available()
{
    return TNginxProcess::Available();
}

NginxSite::NginxSite(const std::string& root, NginxTls tls, std::string serverLines)
    : tls_(std::move(tls)), serverLines_(std::move(serverLines))
{
    // nginx creates the folders below temp itself, but not their parent.
    std::filesystem::create_directory(prefix_ + "/temp");

    // A port that was free when picked may be taken before nginx binds it.
    const std::string absoluteRoot = std::filesystem::absolute(root).string();
    for (int attempt = 0; attempt < 3; ++attempt)
        if (Start(absoluteRoot))
            return;
    // Read before throwing: leaving the constructor that way destroys scratch_, and the log with
    // it.
    const std::string log = ReadFile(prefix_ + "/error.log");
    throw std::runtime_error("nginx did not start:\n" + log);
}

NginxSite::~NginxSite()
{
    Stop();
}

std::string NginxSite::BaseUrl() const
{
    const std::string host = tls_.certificate.empty() ? "http://127.0.0.1" : "https://" + HttpsHost();
    return host + ":" + std::to_string(port_);
}

std::vector<std::string> NginxSite::AccessLog() const
{
    std::vector<std::string> lines;
    std::istringstream log(ReadFile(prefix_ + "/access.log"));
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    return lines;
}

bool NginxSite::WaitForRequests(size_t count, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // A missing log counts as no lines, and a count of 0 is met at once.
    while (AccessLog().size() < count) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollStep);
    }
    return true;
}

bool NginxSite::Start(const std::string& root)
{
    port_ = UnusedPort();
    const std::string conf = prefix_ + "/nginx.conf";
    const auto forNginx = TNginxProcess::PathForNginx;
    // An empty certificate stays empty instead of being converted, because Config() takes
    // emptiness to mean plain http.
    const NginxTls tls = tls_.certificate.empty() ? NginxTls{} : NginxTls{forNginx(tls_.certificate), forNginx(tls_.key)};
    WriteFile(conf, Config(forNginx(root), port_, tls, serverLines_));
    const std::string pidFile = prefix_ + "/nginx.pid";
    // A pid file left by an earlier attempt would pass for this one's.
    std::filesystem::remove(pidFile);

    nginx_ = std::make_unique<TNginxProcess>(
        std::vector<std::string>{"-p", prefix_ + "/", "-c", conf, "-e", prefix_ + "/error.log"});

    // nginx writes its pid file only once it holds the port.
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    while (std::chrono::steady_clock::now() < deadline) {
        // An early exit, for instance because the port was taken meanwhile, fails the attempt at
        // once instead of after the full five seconds.
        if (nginx_->Ended()) {
            nginx_.reset();
            return false;
        }
        if (std::filesystem::exists(pidFile) && ConnectLoopback(port_).Valid())
            return true;
        std::this_thread::sleep_for(kPollStep);
    }
    // It runs but was not reachable in time, so it must end before the next attempt uses the same
    // prefix folder.
    Stop();
    return false;
}

void NginxSite::Stop()
{
    nginx_.reset();
}

} // namespace testsupport
