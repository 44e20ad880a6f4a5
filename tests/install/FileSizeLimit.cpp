/*
 * Lowers the process's soft file size limit while an object lives, ignoring SIGXFSZ meanwhile, and
 * puts both back in the destructor.
 */
#include "tests/install/FileSizeLimit.h"

#include <csignal>
#include <stdexcept>

TFileSizeLimit::TFileSizeLimit(rlim_t bytes)
{
    if (getrlimit(RLIMIT_FSIZE, &old_) != 0)
        throw std::runtime_error("cannot read the file size limit");
    // Without this the kernel ends the process instead of failing the write.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    // The hard limit stays as it was, so the destructor can raise the soft one again without
    // privileges.
    const rlimit low{bytes, old_.rlim_max};
    if (setrlimit(RLIMIT_FSIZE, &low) != 0) {
        std::signal(SIGXFSZ, oldHandler_);
        throw std::runtime_error("cannot lower the file size limit");
    }
}

TFileSizeLimit::~TFileSizeLimit()
{
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
}
