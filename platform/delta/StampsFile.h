#pragma once
#include "platform/manifest/Manifest.h"
#include "platform/manifest/PiecePlan.h"
#include "platform/manifest/Stamps.h"

#include <string>
#include <vector>

namespace platform {

// The stamps of the game folder baseDir, read as anything in it is: none when
// the file is missing, is not a regular file of one name (a link is never
// followed), is larger than kMaxStampsBytes or does not parse. A stamp whose
// time is not before the file's own is left out: the file it notes may have
// changed within the same tick of the file system's clock. Reads one file;
// raises nothing but std::bad_alloc.
std::vector<TInstalledStamp> ReadStampsFile(const std::string& baseDir);

// Notes, after an install of the manifest's entries below baseDir, each
// installed file of its entry's size with the entry's SHA-256 (only regular
// files of one name, never through a link, count), and a chunked entry's
// chunks where the plan it was installed by, or the old stamps of the same
// content, give them. Writes a temporary file beside
// the stamps, puts it on disk and renames it over them, so that a kill
// leaves the old stamps or the new. Raises EPlatformError naming the file
// when it cannot be written; the old stamps then stay, and cost the next
// update only reading the files again. Two entries of one name, which no
// install takes, raise EManifestError.
void WriteStampsFile(const std::string& baseDir, const TManifest& manifest, const TPiecePlan& plan = {});

} // namespace platform
