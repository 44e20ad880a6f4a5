#pragma once
#include "tests/support/ChildProcess.h"

#include <memory>
#include <string>

namespace testsupport {

// A small tmpfs of its own, mounted in a private mount namespace held by a
// child process and reached through /proc/<child>/root, so nothing is ever
// mounted where other programs see it and it vanishes with the child.
// Needs the right to mount (root), and Linux; Path() is empty and Reason()
// says why when the disk could not be made.
class TSmallDisk {
public:
    // `options` as for "mount -t tmpfs -o", e.g. "size=1m" or "size=4m,nr_inodes=64".
    explicit TSmallDisk(const std::string& options);
    ~TSmallDisk();
    TSmallDisk(const TSmallDisk&) = delete;
    TSmallDisk& operator=(const TSmallDisk&) = delete;

    const std::string& Path() const { return path_; }
    const std::string& Reason() const { return reason_; }

private:
    std::string scratch_;
    std::string path_;
    std::string reason_;
    std::unique_ptr<TChildProcess> holder_;
};

} // namespace testsupport
