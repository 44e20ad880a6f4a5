/*
 * Reports that no small disk can be had, so disk-full rows are skipped.
 */
#include "tests/update/FaultTable.h"

std::string FaultTable::MountSmallDisk()
{
    return "Windows lets no test give the game folder a small disk of its own";
}

void FaultTable::UnmountSmallDisk() {}
