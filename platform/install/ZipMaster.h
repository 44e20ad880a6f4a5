#pragma once
#include "platform/framework/Workers.h"
#include "platform/install/PieceMismatch.h"
#include "platform/manifest/Manifest.h"
#include "platform/manifest/PiecePlan.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {

struct TPlannedEntry;

enum class TExtrOption { ExtrDirNames, ExtrOverWrite, ExtrUpdate };
using TExtrOptions = std::set<TExtrOption>;

class TStream;

// Installs a zip archive into a folder as one step: either every entry ends up
// in place, or the folder is left exactly as it was.
class TZipMaster {
public:
    TZipMaster();
    ~TZipMaster();

    TExtrOptions ExtrOptions;
    std::string ExtrBaseDir;
    std::string ZipFileName;

    // Extracts every entry below ExtrBaseDir, leaving an installed file that
    // holds the entry's bytes already as it is (see Receive). Raises
    // EZipError with a short reason when the archive is unusable, and
    // EInstallError when any other step fails; the folder is then as before
    // and the staging folder gone (what of it cannot be removed then, the
    // next start's recovery removes). Out of
    // memory, or without a thread to be had, it raises the standard library's
    // std::bad_alloc or std::system_error instead; the latter also once the
    // update is in place, when the thread that removes the old copies cannot
    // start (the next start's recovery removes them). When undoing a failed
    // step fails too, the error names the hidden staging folder, which is
    // kept: it holds the journal of the changes and the old copies of the
    // replaced files, and RecoverInterruptedUpdates finishes the undo at the
    // next start. Pending events are dispatched throughout.
    //
    // Every file is on disk before the first one moves into place, and the
    // folders are once all have moved, so a kill or a power cut at any moment
    // leaves either the old or the new files once RecoverInterruptedUpdates has run.
    // A downloaded archive, and the old copies of the replaced files, are
    // removed on a thread of its own once the update is in place; the next
    // Extract or Receive, and the destructor, wait for that. When Extract
    // raises, the archive stays: EFileHeld says another program held a file
    // and nothing is wrong with the archive.
    void Extract();

    // Begins the installation while the archive is downloaded into `archive`,
    // the file ZipFileName, so that little is left to do once it is complete:
    // every byte written to the returned stream goes on to `archive`, and
    // entries are staged below ExtrBaseDir as they arrive. Nothing is moved
    // into place before Extract(), which checks every staged file against the
    // central directory first, and which has the archive removed once the
    // update is in place; only the staged files are put on disk, so a download's
    // bytes need never reach it. Discard() drops what was staged, as when the
    // download fails or the archive is refused. When the download goes on
    // from a part kept earlier, `present` bytes of the archive's `total` are
    // in the file already, and are staged from there. Waits for the old copies
    // of an earlier Extract to be removed; raises EInstallError when the staging
    // folder cannot be made or locked.
    //
    // An entry whose installed file holds its bytes already, compared byte
    // by byte, is neither staged nor moved: the file stays as it is, once the
    // entry's data checked out as for staging.
    TStream& Receive(TStream& archive, uint64_t present = 0, uint64_t total = 0);
    void Discard();

    // Stages the entries of `manifest` from the archive file ZipFileName,
    // which holds at least the bytes `pieces` (one per entry) needs, where
    // `layout` places them; the rest may be holes, or left out. Installed entries are neither read nor written; records
    // and chunks are checked against their SHA-256 as they are staged, and
    // the names and the room as for an archive. The next Extract() puts them
    // in place as it would an archive's entries, and removes ZipFileName;
    // Discard() drops them. Raises EPieceMismatch naming the entry when a
    // piece does not check out or is missing: nothing is staged then, and the
    // whole archive can be installed instead. Otherwise raises as Extract does.
    void StagePieces(const TManifest& manifest, const TPiecePlan& pieces, const TPieceLayout& layout = {});
    // StagePieces, then Extract.
    void ExtractPieces(const TManifest& manifest, const TPiecePlan& pieces, const TPieceLayout& layout = {});

private:
    struct TArrival;
    // For the stager: where the file of an entry with a given name is installed.
    std::function<std::string(const std::string& name)> InstalledPaths() const;
    // Moves the staged files of `plan` into place with the journal, and has
    // the staging folder, and the archive when `removeArchive`, removed after.
    void PutInPlace(std::vector<TPlannedEntry>& plan, std::unique_ptr<TArrival> arrival, bool removeArchive);
    std::unique_ptr<TArrival> arrival_;
    // Removes the downloaded archive and the old copies of the replaced files,
    // side by side; made when Extract needs it.
    static constexpr unsigned CleanupThreads = 2;
    std::optional<TWorkers> cleanup_;
};

} // namespace platform
