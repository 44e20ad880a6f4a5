#include "tests/support/SmallDisk.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace testsupport {

TSmallDisk::TSmallDisk(const std::string& options)
{
    std::string pattern = (fs::temp_directory_path() / "kalmoor-disk-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        reason_ = "cannot create a scratch folder";
        return;
    }
    scratch_ = pattern;
    fs::create_directory(scratch_ + "/mnt");
    // The shell keeps its process id when it becomes sleep, so the link stays valid.
    const std::string script = "mount -t tmpfs -o '" + options + "' kalmoor-test '" + scratch_ +
                               "/mnt' && ln -s /proc/$$/root'" + scratch_ + "/mnt' '" + scratch_ +
                               "/disk' && exec sleep 3600 || : > '" + scratch_ + "/failed'";
    holder_ = std::make_unique<TChildProcess>("/usr/bin/unshare", std::vector<std::string>{
                                                                      "--mount", "--propagation", "private",
                                                                      "/bin/sh", "-c", script});
    // Either the link appears or the child gives up and its error output tells why.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(scratch_ + "/disk") && !fs::exists(scratch_ + "/failed") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (fs::exists(scratch_ + "/disk")) {
        path_ = scratch_ + "/disk";
        return;
    }
    holder_->Kill();
    reason_ = "cannot mount a tmpfs in a private mount namespace: " + holder_->ErrorOutput();
}

TSmallDisk::~TSmallDisk()
{
    // Ending the child ends its mount namespace and with it the tmpfs.
    holder_.reset();
    std::error_code ignored;
    if (!scratch_.empty())
        fs::remove_all(scratch_, ignored);
}

} // namespace testsupport
