#pragma once
#include <string>
#include <vector>

#ifdef _WIN32
#include "tests/support/ChildProcess.h"
#else
#include <sys/types.h>
#endif

namespace testsupport {

// The nginx binary run as one process of a test, on Linux and under wine.
class TNginxProcess {
public:
    static bool Available();
    // How nginx names a file of ours in its configuration.
    static std::string PathForNginx(const std::string& path);

    // Throws std::system_error when it cannot be started.
    explicit TNginxProcess(const std::vector<std::string>& arguments);
    // Asks it to end, and kills it when it takes too long.
    ~TNginxProcess();
    TNginxProcess(const TNginxProcess&) = delete;
    TNginxProcess& operator=(const TNginxProcess&) = delete;

    bool Ended();

private:
#ifdef _WIN32
    TChildProcess nginx_;
#else
    pid_t pid_ = -1;
#endif
};

} // namespace testsupport
