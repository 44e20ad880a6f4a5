#pragma once
#include "tools/publish/Pack.h"

#include <cstdint>
#include <string>
#include <vector>

// What a player whose game folder is `oldFolder` will fetch of this update,
// as the updater plans it (platform/delta): the manifest and its signature,
// the heads of the chunk lists of changed chunked files and the records of
// their changed groups, the chunks missing from the installed file, and the
// records of other changed files, merged and put into requests as the
// updater puts them.
struct TFetchPlan {
    uint64_t ManifestBytes = 0;
    uint64_t ListBytes = 0;
    uint64_t ArchiveBytes = 0;
    size_t ArchiveRanges = 0;
    size_t Requests = 0; // several ranges to a request
    size_t SingleRangeRequests = 0; // one range to a request
    uint64_t Total() const { return ManifestBytes + ListBytes + ArchiveBytes; }
};

// An installed file that cannot be read counts as missing; raises
// platform::EManifestError only for chunk lists that do not fit the manifest.
TFetchPlan PlanFetch(const TPacked& packed, uint64_t manifestBytes, const std::string& oldFolder);

// The bytes of the chunked entries' data as one plain deflate stream each would take.
uint64_t PlainDeflatedSize(const std::vector<TSourceFile>& files, const TPacked& packed);
