#pragma once
#include <string>

// Puts a folder on a file system of its own, `bytes` large, in a mount
// namespace of this thread's own: the window (on this thread) sees it, nobody
// outside the test does, and running it full harms nobody. Hides what the
// folder held. Returns empty when done, else why it cannot be had.
std::string MountSmallDisk(const std::string& folder, long bytes);
// Takes it away again; does nothing for a folder it did not mount on.
void UnmountSmallDisk(const std::string& folder);
