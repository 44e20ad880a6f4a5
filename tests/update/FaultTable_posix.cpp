#include "tests/update/FaultTable.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

std::string FaultTable::MountSmallDisk()
{
    // A mount namespace of this thread's own: the small disk is seen by the
    // window (on this thread) and by nobody outside the test. Under a chroot
    // "/" may be no mount point and cannot be made private; there the
    // namespace around the chroot is expected to be private already.
    if (unshare(CLONE_NEWNS) != 0)
        return std::string("a small file system for the game folder needs root: ") + std::strerror(errno);
    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    const std::string options = "size=" + std::to_string(kDiskBytes) + ",mode=0700";
    if (mount("none", game.Path().c_str(), "tmpfs", 0, options.c_str()) != 0)
        return std::string("cannot mount a small file system: ") + std::strerror(errno);
    mounted_ = true;
    return {};
}

void FaultTable::UnmountSmallDisk()
{
    if (mounted_)
        umount2(game.Path().c_str(), MNT_DETACH);
}
