#include "tests/update/SmallGameDisk.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

std::string MountSmallDisk(const std::string& folder, long bytes)
{
    // Under a chroot "/" may be no mount point and cannot be made private;
    // there the namespace around the chroot is expected to be private already.
    if (unshare(CLONE_NEWNS) != 0)
        return std::string("a small file system for the game folder needs root: ") + std::strerror(errno);
    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (mount("none", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
        return std::string("cannot mount a small file system: ") + std::strerror(errno);
    return {};
}

void UnmountSmallDisk(const std::string& folder)
{
    umount2(folder.c_str(), MNT_DETACH);
}
