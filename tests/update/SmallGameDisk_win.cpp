/*
 * Mounts nothing and returns a reason, so full-disk rows are skipped.
 */
#include "tests/update/SmallGameDisk.h"

std::string MountSmallDisk(const std::string&, long)
{
    return "Windows lets no test give the game folder a small disk of its own";
}

void UnmountSmallDisk(const std::string&) {}
