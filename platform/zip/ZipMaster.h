#pragma once
#include <set>
#include <string>

namespace platform {

enum class TExtrOption { ExtrDirNames, ExtrOverWrite, ExtrUpdate };
using TExtrOptions = std::set<TExtrOption>;

// Installs a zip archive into a folder as one step: either every entry ends up
// in place, or the folder is left exactly as it was.
class TZipMaster {
public:
    TExtrOptions ExtrOptions;
    std::string ExtrBaseDir;
    std::string ZipFileName;

    // Extracts every entry below ExtrBaseDir. Raises EZipError with a short
    // reason when the archive is unusable or any step fails; the folder is
    // then as before and no temporary file remains. Pending events are
    // dispatched throughout.
    void Extract();
};

} // namespace platform
