#pragma once
#include "platform/framework/FileStream.h"
#include "platform/http/HttpClient.h"
#include "platform/install/DownloadPart.h"
#include "platform/install/ZipMaster.h"
#include "platform/signature/Signature.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// What one run fetches, from where, and into which folder.
struct TDeliveryPlace {
    std::string GameDir;             // the game folder, with its separator at the end
    std::string Archive;             // the archive's file name in it
    std::vector<std::string> Copies; // the archive's URLs, at least one; a new download takes one at random
    std::string ScriptUrl;           // the download script, asked before the archive
    std::string OfferedVersion;      // the offered version number; empty when unknown
    std::string PublisherKey;        // when set, the archive is hashed as it arrives, for its signature
};

class TPieceFetch;

// How far the pieces of an update have come, in bytes of those this run fetches.
struct TFetchProgress {
    int64_t Done = 0;
    int64_t Planned = 0;
};

// The archive's trip for one run: from one of its copies into its file, its
// entries staged as they arrive; cut short, into the part folder for the next
// run to go on from; then installed, or dropped. Shows nothing: it returns
// the reasons for the window to word. Dispatches events while it waits.
class TArchiveDelivery {
public:
    // `file` holds the archive's open file from CreateArchive() until Download() ends.
    TArchiveDelivery(THttpClient& http, TZipMaster& zip, std::unique_ptr<TFileStream>& file, TDeliveryPlace place);
    // Waits for the note being written.
    ~TArchiveDelivery();
    TArchiveDelivery(const TArchiveDelivery&) = delete;
    TArchiveDelivery& operator=(const TArchiveDelivery&) = delete;

    // Opens the archive's file: the part kept for the offered version goes on
    // (see GoesOn), anything else kept is removed and the file made anew.
    // Raises what creating the file raises.
    void CreateArchive();
    // Asks the download script, then fetches the archive (none of it when a
    // whole one was kept), and closes the file. Raises EZipError, before any
    // request, when the staging cannot begin. A request that fails, or a
    // write of what arrives, returns `reason` of its error: what arrived is
    // then kept for the next run, unless the disk ran full.
    //
    // With a publisher key, the signed manifest beside the archive says what
    // the game folder lacks, and only those pieces travel, checked against
    // their hashes and staged once they are in; without a manifest signed
    // with the key, or when the site does not send the pieces as asked, the
    // archive comes whole as it would without one (see TPieceFetch).
    using TReason = std::function<std::string(const std::exception&)>;
    std::optional<std::string> Download(const TReason& reason);
    // The trusted comment of the signed manifest the pieces came by; none
    // when the archive came whole, and its own signature is to be checked.
    std::optional<std::string> VerifiedComment() const;
    // While pieces are fetched: how far they have come.
    std::optional<TFetchProgress> Progress() const;

    std::string ArchivePath() const { return place_.GameDir + place_.Archive; }
    // The URL the archive came from.
    const std::string& ArchiveCopy() const { return copy_; }
    // Its BLAKE2b-512, when it was hashed whole as it arrived.
    const std::optional<TDigest>& Digest() const { return digest_; }

    // Installs the downloaded archive: why it failed, empty once it is in
    // place. Out of memory reads "not enough memory to install the update".
    // After a failure the archive is removed, unless a file another program
    // held stopped it: a whole one then waits in the part folder for the
    // next run, which installs it without downloading it.
    std::string Install();
    // Drops what was staged and the archive, as for one the publisher did not sign.
    void Refuse();

private:
    // Fetches the pieces the game folder lacks; false when the archive is to
    // come whole instead, with nothing of the pieces left. Otherwise `failure`
    // tells why the download failed, if it did.
    bool DownloadPieces(const TReason& reason, std::optional<std::string>& failure);
    // The note of how far the pieces have come; none when they cannot go on from there.
    std::optional<TDownloadPart> PiecesAt(const std::string& validator, int64_t total, int64_t length,
                                          uint32_t crc) const;
    // Drops what the pieces left, for the whole archive to come into a new file.
    void StartOver();
    std::optional<std::string> DownloadWhole(const TReason& reason, bool askScript);
    void AskScript();
    // Ends a failed download: keeps what arrived with its note `last`, when there is one and it can be kept.
    void EndFailed(const std::optional<TDownloadPart>& last);
    // The bytes of the archive from their source this run: the whole answer,
    // or the rest of the kept part; a whole kept archive needs none.
    void Fetch(TStream& into);
    // What the next run needs to ask for the rest of the archive now coming
    // in, given the part it goes on from; none when it cannot.
    std::optional<TDownloadPart> ArchiveNote() const;
    bool KeptWhole() const { return resumed_ && resumed_->Length == resumed_->Total; }
    // After a failed installation or a refusal: waits for the notes, then
    // keeps the whole archive when `keepWhole` asks for it, else removes it.
    void Settle(bool keepWhole);

    THttpClient& http_;
    TZipMaster& zip_;
    std::unique_ptr<TFileStream>& file_;
    const TDeliveryPlace place_;
    const TPartFolder partFolder_;
    TPartNotes notes_;
    std::optional<TDownloadPart> resumed_; // the kept part this run goes on from
    std::string copy_;
    std::optional<TDigest> digest_;
    std::optional<TDownloadPart> whole_; // the note of the whole archive, once it arrived
    // An update that goes by its manifest: its pieces, whether they were
    // staged, and what stopped the staging, which the installation reports.
    std::unique_ptr<TPieceFetch> pieces_;
    bool piecesStaged_ = false;
    std::exception_ptr stagingFailure_;
    // While pieces are fetched: where in their file this run began, and where they end.
    std::optional<std::pair<int64_t, int64_t>> fetching_;
};

// The validator that asks for the rest of the same archive: a strong ETag,
// else the date it was last modified; empty when the answer gave neither.
std::string IfRange(const TDownloadPart& part);

// Whether a download noted as `note` goes on in a run that offers
// `offeredVersion` from `copies`: from the same copy (the other one might
// differ, and a URL written into the game folder must not choose the site),
// for the same known version, with a validator to ask for the rest with.
bool GoesOn(const std::optional<TDownloadPart>& note, const std::string& offeredVersion,
            const std::vector<std::string>& copies);

// Removes a part kept in `gameDir` for a version other than `offeredVersion`:
// its rest will never be asked for.
void ForgetOtherVersions(const std::string& gameDir, const std::string& offeredVersion);

} // namespace platform
