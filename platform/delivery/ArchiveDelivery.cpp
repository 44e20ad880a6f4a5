#include "platform/delivery/ArchiveDelivery.h"
#include "platform/delivery/PieceFetch.h"
#include "platform/delta/StampsFile.h"
#include "platform/framework/Errors.h"
#include "platform/install/PieceMismatch.h"
#include "platform/framework/RoomKeepingStream.h"
#include "platform/install/InstallError.h"
#include "platform/signature/DigestStream.h"

#include <algorithm>
#include <ctime>
#include <new>
#include <random>

namespace platform {

namespace {

// The download script's answer is a page at most, read only to be dropped.
constexpr int64_t kScriptAnswerLimit = 4 << 20;

// Each new download picks one of the copies of the archive, all equally likely.
std::string ChooseCopy(const std::vector<std::string>& copies)
{
    static std::mt19937 random{std::random_device{}()};
    return copies[std::uniform_int_distribution<size_t>(0, copies.size() - 1)(random)];
}

// The note of how far the download of the archive described by `note` has
// come; none when it cannot go on from there. A whole one is noted only when
// `whole` asks for it, and then only when it is whole.
std::optional<TDownloadPart> PartAt(std::optional<TDownloadPart> note, int64_t length, uint32_t crc, bool whole = false)
{
    if (!note || length <= 0 || (whole ? length != note->Total : length >= note->Total))
        return std::nullopt;
    note->Length = length;
    note->Crc = crc;
    note->Saved = static_cast<int64_t>(std::time(nullptr));
    return note;
}

bool KeepPart(const TPartFolder& folder, const std::string& archive)
{
    try {
        folder.Keep(archive);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Keeps a whole archive with its note, for the next run to install; whether it could.
bool KeepWhole(const TPartFolder& folder, const TDownloadPart& whole, const std::string& archive)
{
    try {
        folder.Note(whole);
        folder.Keep(archive);
        return true;
    } catch (const std::exception&) {
        folder.Remove();
        return false;
    }
}

} // namespace

std::string IfRange(const TDownloadPart& part)
{
    return ValidatorOf(part.ETag, part.LastModified);
}

bool GoesOn(const std::optional<TDownloadPart>& note, const std::string& offeredVersion,
            const std::vector<std::string>& copies)
{
    return note && note->Version == offeredVersion && !offeredVersion.empty() && !IfRange(*note).empty() &&
           std::find(copies.begin(), copies.end(), note->Url) != copies.end();
}

void ForgetOtherVersions(const std::string& gameDir, const std::string& offeredVersion)
{
    const TPartFolder part(gameDir);
    if (const auto noted = part.Noted(); noted && noted->Version != offeredVersion)
        part.Remove();
}

TArchiveDelivery::TArchiveDelivery(THttpClient& http, TZipMaster& zip, std::unique_ptr<TFileStream>& file,
                                   TDeliveryPlace place)
    : http_(http), zip_(zip), file_(file), place_(std::move(place)), partFolder_(place_.GameDir), notes_(partFolder_)
{
}

TArchiveDelivery::~TArchiveDelivery() = default;

std::optional<std::string> TArchiveDelivery::VerifiedComment() const
{
    if (!piecesStaged_)
        return std::nullopt;
    return pieces_->Manifest().TrustedComment;
}

std::optional<TFetchProgress> TArchiveDelivery::Progress() const
{
    if (!fetching_ || !file_)
        return std::nullopt;
    return TFetchProgress{file_->Position() - fetching_->first, fetching_->second - fetching_->first};
}

void TArchiveDelivery::CreateArchive()
{
    std::optional<TDownloadPart> noted = partFolder_.Noted();
    // Pieces of an archive are of use only to a build that fetches them.
    if (GoesOn(noted, place_.OfferedVersion, place_.Copies) && (!noted->Pieces || !place_.PublisherKey.empty())) {
        resumed_ = partFolder_.Restore(ArchivePath());
    } else {
        partFolder_.Remove();
    }
    file_ = std::make_unique<TFileStream>(ArchivePath(),
                                          resumed_ ? TFileMode::fmOpenReadWrite : TFileMode::fmCreateNew);
    zip_.ExtrBaseDir = place_.GameDir;
    zip_.ZipFileName = ArchivePath();
}

std::optional<std::string> TArchiveDelivery::Download(const TReason& reason)
{
    // With the publisher's key, an update goes by its signed manifest: only
    // the pieces the game folder lacks travel, unless the site cannot say or
    // send them. A whole archive, or the first bytes of one, kept earlier
    // goes on as it began.
    if (!place_.PublisherKey.empty() && !KeptWhole() && (!resumed_ || resumed_->Pieces)) {
        std::optional<std::string> failure;
        if (DownloadPieces(reason, failure))
            return failure;
        StartOver();
        return DownloadWhole(reason, false);
    }
    return DownloadWhole(reason, true);
}

bool TArchiveDelivery::DownloadPieces(const TReason& reason, std::optional<std::string>& failure)
{
    try {
        AskScript();
        copy_ = resumed_ ? resumed_->Url : ChooseCopy(place_.Copies);
        pieces_ = std::make_unique<TPieceFetch>(http_, copy_, place_.GameDir);
        pieces_->Plan(place_.PublisherKey, place_.OfferedVersion);
    } catch (const EWholeInstead&) {
        return false;
    } catch (const std::exception& error) {
        // What is kept is the part the run started from.
        failure = reason(error);
        EndFailed(resumed_);
        return true;
    }
    const int64_t total = static_cast<int64_t>(pieces_->Layout().Length());
    // A kept part goes on only for the very pieces it began with.
    if (resumed_ && resumed_->Total != total) {
        file_->SetSize(0);
        resumed_.reset();
    }
    const int64_t present = resumed_ ? resumed_->Length : 0;
    std::string validator = resumed_ ? IfRange(*resumed_) : std::string();
    file_->Seek(present);
    TPartStream part(*file_, ArchivePath(), present, resumed_ ? resumed_->Crc : 0);
    // Noted as they arrive, so that a kill or a power cut leaves pieces to go on from.
    part.OnCheckpoint = [&](int64_t length, uint32_t crc) {
        if (const std::optional<TDownloadPart> noted = PiecesAt(validator, total, length, crc))
            notes_.Post(*noted);
    };
    TRoomKeepingStream roomKept(part, ArchivePath());
    bool diskFull = false;
    try {
        roomKept.SetSize(total);
        fetching_ = {present, total};
        pieces_->Fetch(roomKept, validator);
    } catch (const EWholeInstead&) {
        fetching_.reset();
        return false;
    } catch (const std::exception& error) {
        failure = reason(error);
        diskFull = dynamic_cast<const EDiskFull*>(&error) != nullptr;
    }
    fetching_.reset();
    file_.reset();
    if (failure) {
        // What arrived is kept for the next run, unless the disk ran full: then it is needed more elsewhere.
        EndFailed(diskFull ? std::nullopt : PiecesAt(validator, total, part.Length(), part.Crc()));
        return true;
    }
    // A piece that does not check out is the site's fault, or the manifest's: the archive comes whole.
    try {
        zip_.StagePieces(pieces_->Manifest().Manifest, pieces_->Pieces(), pieces_->Layout());
    } catch (const EPieceMismatch&) {
        return false;
    } catch (...) {
        // The installation tells why, as it does for an archive's.
        stagingFailure_ = std::current_exception();
    }
    notes_.Close(std::nullopt);
    piecesStaged_ = true;
    return true;
}

std::optional<TDownloadPart> TArchiveDelivery::PiecesAt(const std::string& validator, int64_t total, int64_t length,
                                                        uint32_t crc) const
{
    // Before the first answer is over, its validator is the one being read.
    const THttpResponse& answer = http_.Response();
    const std::string known = validator.empty() ? ValidatorOf(answer.ETag, answer.LastModified) : validator;
    if (known.empty() || place_.OfferedVersion.empty())
        return std::nullopt;
    TDownloadPart note;
    note.Url = copy_;
    // The rule that words a validator tells an ETag, which is quoted, from a date.
    if (known.front() == '"')
        note.ETag = known;
    else
        note.LastModified = known;
    note.Version = place_.OfferedVersion;
    note.Total = total;
    note.Pieces = true;
    return PartAt(note, length, crc);
}

void TArchiveDelivery::StartOver()
{
    zip_.Discard();
    pieces_.reset();
    resumed_.reset();
    stagingFailure_ = nullptr;
    piecesStaged_ = false;
    // Made anew, as the run's own: never through a link planted at its name meanwhile.
    file_.reset();
    DeleteFile(ArchivePath());
    file_ = std::make_unique<TFileStream>(ArchivePath(), TFileMode::fmCreateNew);
}

void TArchiveDelivery::AskScript()
{
    // Nobody uses the script's answer, so none of it is kept; any success counts.
    TNullStream dropped;
    http_.Get(place_.ScriptUrl, dropped, {.MaxContentLength = kScriptAnswerLimit});
}

void TArchiveDelivery::EndFailed(const std::optional<TDownloadPart>& last)
{
    file_.reset();
    if (!notes_.Finish(last) || !last || !KeepPart(partFolder_, ArchivePath())) {
        DeleteFile(ArchivePath());
        partFolder_.Remove();
    }
}

std::optional<std::string> TArchiveDelivery::DownloadWhole(const TReason& reason, bool askScript)
{
    const int64_t present = resumed_ ? resumed_->Length : 0;
    // A whole archive kept by an earlier run needs no more bytes, only checking and installing.
    const bool whole = KeptWhole();
    TPartStream part(*file_, ArchivePath(), present, resumed_ ? resumed_->Crc : 0);
    // Noted as it arrives, so that a kill or a power cut leaves a part to go on from.
    part.OnCheckpoint = [&](int64_t length, uint32_t crc) {
        if (const std::optional<TDownloadPart> noted = PartAt(ArchiveNote(), length, crc))
            notes_.Post(*noted);
    };
    // The archive's files are staged as they arrive, so that little is left to do once it is complete.
    // The margin is kept around the part, which checks sizes only against the free room.
    TRoomKeepingStream roomKept(part, ArchivePath());
    TStream& arriving =
        zip_.Receive(roomKept, static_cast<uint64_t>(present), static_cast<uint64_t>(resumed_ ? resumed_->Total : 0));
    // With a publisher key the archive is hashed as it arrives, so its check needs no second read.
    TDigestStream hashed(arriving);
    TStream& received = place_.PublisherKey.empty() ? arriving : hashed;
    std::optional<std::string> failure;
    bool diskFull = false;
    try {
        if (askScript)
            AskScript();
        Fetch(received);
    } catch (const std::exception& error) {
        failure = reason(error);
        diskFull = dynamic_cast<const EDiskFull*>(&error) != nullptr;
    }
    digest_ = whole ? std::nullopt : hashed.Digest();
    // Without an answer for the archive, what is kept is the part it started from.
    const bool answered = http_.Response().ResponseCode != 0 && !copy_.empty() && !whole;
    const std::optional<TDownloadPart> note = answered ? ArchiveNote() : resumed_;
    file_.reset();
    if (!failure) {
        whole_ = PartAt(note, part.Length(), part.Crc(), true);
        notes_.Close(std::nullopt);
        return std::nullopt;
    }
    zip_.Discard();
    // What arrived is kept for the next run, unless the disk ran full: then it is needed more elsewhere.
    EndFailed(diskFull ? std::nullopt : PartAt(note, part.Length(), part.Crc(), whole));
    return failure;
}

void TArchiveDelivery::Fetch(TStream& into)
{
    // The archive is only whole in a "200 OK", or, for the rest of a part, in a 206 for exactly that rest.
    // After a manifest that could not be gone by, the archive comes from the copy it lay beside.
    if (resumed_)
        copy_ = resumed_->Url;
    else if (copy_.empty())
        copy_ = ChooseCopy(place_.Copies);
    THttpRequest archive{.WholeAnswersOnly = true};
    if (resumed_)
        archive.Range = THttpRange{resumed_->Length, resumed_->Total, IfRange(*resumed_)};
    if (!KeptWhole())
        http_.Get(copy_, into, archive);
}

std::optional<TDownloadPart> TArchiveDelivery::ArchiveNote() const
{
    const THttpResponse& answer = http_.Response();
    TDownloadPart note;
    // A 206 the client refused is of no use for the part: it is dropped, and the next run starts afresh.
    if (answer.Resumed && resumed_) {
        note = *resumed_;
    } else if (answer.ResponseCode == 200 && answer.ContentLength > 0) {
        note.Url = copy_;
        note.ETag = answer.ETag;
        note.LastModified = answer.LastModified;
        note.Version = place_.OfferedVersion;
        note.Total = answer.ContentLength;
    } else {
        return std::nullopt;
    }
    if (note.Version.empty() || IfRange(note).empty())
        return std::nullopt;
    return note;
}

std::string TArchiveDelivery::Install()
{
    // Whatever stops the installation, the machine running short included,
    // ends this run with its reason and without the archive, unless another
    // program held a file: then the archive is sound.
    std::string failure;
    bool held = false;
    try {
        if (stagingFailure_)
            std::rethrow_exception(stagingFailure_);
        zip_.Extract();
    } catch (const std::bad_alloc&) {
        failure = "not enough memory to install the update";
    } catch (const std::exception& error) {
        failure = error.what();
        held = dynamic_cast<const EFileHeld*>(&error) != nullptr;
    }
    // An installed archive is removed by the installation itself, on a thread
    // of its own. A checked one that a held file stopped waits whole for the
    // next run, which installs it without downloading it.
    if (!failure.empty()) {
        Settle(held && whole_);
        return failure;
    }
    notes_.Wait();
    // The next update reads only the files changed since; without the stamps it reads them all.
    if (piecesStaged_) {
        try {
            WriteStampsFile(place_.GameDir, pieces_->Manifest().Manifest, pieces_->Pieces());
        } catch (const std::exception&) {
        }
    }
    return failure;
}

void TArchiveDelivery::Refuse()
{
    // Nothing of an archive the publisher did not sign moves into place.
    zip_.Discard();
    Settle(false);
}

void TArchiveDelivery::Settle(bool keepWhole)
{
    // The download's notes end beside the installation: a note under way waits for a busy disk.
    notes_.Wait();
    const bool kept = keepWhole && KeepWhole(partFolder_, *whole_, ArchivePath());
    if (!kept && FileExists(ArchivePath()))
        DeleteFile(ArchivePath());
}

} // namespace platform
