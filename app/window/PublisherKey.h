#pragma once
#include <string>

// The publisher's minisign public key ("RW...") the program was built with.
// When it is set, an update is installed only if its signature verifies with
// it; when empty, updates are installed without a signature check. Nothing at
// run time changes it: only tests set it, to check both kinds of build.
extern std::string PublisherKey;
