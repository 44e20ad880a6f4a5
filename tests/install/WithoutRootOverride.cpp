/*
 * Switches off, while an object lives, the capabilities that let root pass file permission and
 * ownership checks, so that tests run as root can still meet a refused access. For other users it
 * does nothing.
 */
#include "tests/install/WithoutRootOverride.h"

#include <linux/capability.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Capabilities belong to each thread; the raw calls need no libcap.
void SetOverride(bool on)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 splits the sets over two 32-bit words; the three capabilities used here have
    // numbers below 32, so they all lie in data[0].
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        throw std::runtime_error("cannot read the capabilities");
    const unsigned bits = 1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH | 1u << CAP_FOWNER;
    // Only the effective set changes. The bits stay in the permitted set, which is what lets the
    // destructor switch them on again; the mask with permitted is needed because capset fails for
    // an effective bit outside it.
    data[0].effective = on ? data[0].effective | (bits & data[0].permitted) : data[0].effective & ~bits;
    if (::syscall(SYS_capset, &header, data) != 0)
        throw std::runtime_error("cannot change the capabilities");
}

} // namespace

TWithoutRootOverride::TWithoutRootOverride()
{
    if (::geteuid() != 0)
        return;
    SetOverride(false);
    dropped_ = true;
}

TWithoutRootOverride::~TWithoutRootOverride()
{
    if (dropped_)
        SetOverride(true);
}
