/*
 * Looks up each base URL afresh on every call; a variable set to nothing counts as unset.
 */
#include "app/window/Sites.h"

#include <cstdlib>

namespace {

std::string Site(const char* variable, const char* builtIn)
{
    const char* configured = std::getenv(variable);
    std::string site = configured && *configured ? configured : builtIn;
    // Callers append paths that start with a slash, so "host//" is cut to "host".
    while (!site.empty() && site.back() == '/')
        site.pop_back();
    return site;
}

} // namespace

std::string UpdateSite() { return Site("KALMOOR_UPDATE_SITE", KALMOOR_UPDATE_SITE); }

std::string MirrorSite() { return Site("KALMOOR_MIRROR_SITE", KALMOOR_MIRROR_SITE); }
