#pragma once
#include <string>

// Base URLs ("http://host[:port]") of the two sites the updater talks to: the
// environment variables KALMOOR_UPDATE_SITE and KALMOOR_MIRROR_SITE when set,
// else the addresses the program was built with.
std::string UpdateSite();
std::string MirrorSite();
