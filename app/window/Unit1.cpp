#include "app/window/Unit1.h"
#include "app/window/FailureReason.h"
#include "app/window/FolderAccess.h"
#include "app/window/PublisherKey.h"
#include "app/window/Sites.h"
#include "app/window/VersionText.h"
#include "platform/framework/Application.h"
#include "platform/framework/RoomKeepingStream.h"
#include "platform/framework/ShownPath.h"
#include "platform/install/FileSystem.h"
#include "platform/install/Recovery.h"
#include "platform/shell/Shell.h"
#include "platform/signature/DigestStream.h"
#include "platform/zip/EntryName.h"
#include "platform/install/InstallError.h"
#include "ui_Unit1.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <array>
#include <ctime>
#include <functional>
#include <optional>
#include <random>
#include <sstream>

using namespace platform;

std::string AppDir;
std::unique_ptr<TFileStream> ArchiveStream;

namespace {

const std::string kGame = "Kalmoor.exe";
const std::string kArchive = "Kalmoor-Update.zip";
constexpr size_t kVersionBufferSize = 8192;
// A version answer is a few bytes; a site sending more is broken or hostile.
constexpr int64_t kVersionAnswerLimit = 64 * 1024;
constexpr int kProgressThreshold = 500;
constexpr int64_t kSignatureLimit = 64 * 1024;
// The download script's answer is a page at most, read only to be dropped.
constexpr int64_t kScriptAnswerLimit = 4 << 20;

// Captions show the version bytes one character each, and end at a NUL.
void SetCaption(QLabel* label, const std::string& text)
{
    const std::string shown = text.substr(0, text.find('\0'));
    label->setText(QString::fromLatin1(shown.data(), static_cast<qsizetype>(shown.size())));
    label->adjustSize();
}

std::string ReadVersionFile(const std::string& fileName)
{
    TFileStream file(fileName, TFileMode::fmOpenRead);
    std::string text(kVersionBufferSize, '\0');
    text.resize(file.Read(text.data(), text.size()));
    return text;
}

// The two copies of the archive: on the mirror and on the update site.
std::array<std::string, 2> ArchiveCopies()
{
    return {MirrorSite() + "/download/" + kArchive, UpdateSite() + "/kalmoor/" + kArchive};
}

// Each run picks one of the two copies of the archive, both equally likely.
std::string ChooseArchiveCopy()
{
    static std::mt19937 random{std::random_device{}()};
    return ArchiveCopies()[std::bernoulli_distribution(0.5)(random) ? 0 : 1];
}

// A kept part goes on only from one of this run's own copies: the note is a
// file in the game folder, and a URL written there must not choose the site
// the archive (and its signature) comes from.
bool IsArchiveCopy(const std::string& url)
{
    const std::array<std::string, 2> copies = ArchiveCopies();
    return std::find(copies.begin(), copies.end(), url) != copies.end();
}

// The number of the one "version=" word of a signed trusted comment.
std::optional<int32_t> SignedVersion(const std::string& trustedComment)
{
    std::istringstream words(trustedComment);
    std::optional<int32_t> version;
    int found = 0;
    for (std::string word; words >> word;)
        if (word.rfind("version=", 0) == 0 && ++found == 1)
            version = VersionNumber(word.substr(8));
    return found == 1 ? version : std::nullopt;
}

// The validator that asks for the rest of the same archive: a strong ETag,
// else the date it was last modified; empty when the answer gave neither.
std::string IfRange(const TDownloadPart& part)
{
    return !part.ETag.empty() && part.ETag.rfind("W/", 0) != 0 ? part.ETag : part.LastModified;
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

// The real system behind the decision about the game folder.
TFolderAccess GameFolderAccess()
{
    TFolderAccess access;
    access.TryWriting = [] { return TryWriting(AppDir); };
    access.IsAccessDenied = IsAccessDenied;
    access.CanElevate = CanElevate;
    access.IsElevated = IsElevated;
    access.Ask = [](const std::string& question) {
        return Application->MessageBox(question, Application->Title, MB_YESNO) == IDYES;
    };
    access.StartAsAdministrator = [] { return StartAsAdministrator(Application->ExeName, "-update", AppDir); };
    access.Tell = ShowMessage;
    return access;
}

// The game folder as the system shows it, without the separator at its end.
std::string ShownFolder(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return ShownPath(folder);
}

struct AtExit {
    std::function<void()> action;
    ~AtExit() { action(); }
};

} // namespace

TForm1::TForm1(QWidget* parent)
    : TForm(parent), ui_(std::make_unique<Ui::TForm1>()), Timer1(this, 250, false), PushButton(this, 200, false)
{
    ui_->setupUi(this);
    L_Current = ui_->L_Current;
    L_Update = ui_->L_Update;
    PB_Balken = ui_->PB_Balken;
    B_Update = ui_->B_Update;
    B_Quit = ui_->B_Quit;

    connect(B_Update, &QPushButton::clicked, this, [this] { Application->Handle([this] { B_UpdateClick(); }); });
    connect(B_Quit, &QPushButton::clicked, this, [this] { Application->Handle([this] { B_QuitClick(); }); });
    Timer1.OnTimer = [this] { Timer1Timer(); };
    PushButton.OnTimer = [this] { PushButtonTimer(); };

    HTTP.HandleRedirects = true;
    HTTP.OnWork = [this](TWorkMode mode, int64_t count) { HTTPWork(mode, count); };
    HTTP.OnWorkEnd = [this](TWorkMode mode) { HTTPWorkEnd(mode); };
    // Without a read time-out a site that accepts and never answers would keep the window from ever showing.
    HTTP2.ReadTimeout = 15000;

    ZipMaster1.ExtrOptions = {TExtrOption::ExtrDirNames, TExtrOption::ExtrOverWrite, TExtrOption::ExtrUpdate};
}

TForm1::~TForm1() = default;

void TForm1::FormShow()
{
    AppDir = ExtractFilePath(Application->ExeName);
    // An update cut short by a kill or a power cut is finished first, so that the versions shown are the true ones.
    Application->Handle([] { RecoverInterruptedUpdates(AppDir, AppDir + kArchive); });

    std::string localText = "0";
    if (FileExists(AppDir + "Version.txt")) {
        localText = ReadVersionFile(AppDir + "Version.txt");
        SetCaption(L_Current, "Current Version : " + DisplayForm(localText));
    } else {
        SetCaption(L_Current, "Current Version : unknown");
    }

    std::string remoteText;
    std::string shown;
    try {
        remoteText = HTTP2.Get(UpdateSite() + "/KalmoorVersion.txt", {.MaxContentLength = kVersionAnswerLimit});
        if (remoteText.empty())
            throw EHttpError("Empty version answer");
        shown = DisplayForm(remoteText);
    } catch (const std::exception&) {
        remoteText.clear();
        shown = "Error";
    }
    SetCaption(L_Update, "Update Version : " + shown);

    const auto remote = VersionNumber(remoteText);
    const auto local = VersionNumber(localText);
    installedVersion_ = local;
    if (remote) {
        offeredVersion_ = std::to_string(*remote);
        // The rest of a version no longer offered will never be asked for.
        const TPartFolder part(AppDir);
        if (const auto noted = part.Noted(); noted && noted->Version != offeredVersion_)
            part.Remove();
    }
    if (remote && local && *remote > *local)
        B_Update->setEnabled(true);

    if (FoldedCase(Application->ParamStr(1)).find("-update") != std::string::npos)
        PushButton.SetEnabled(true);
}

void TForm1::PushButtonTimer()
{
    PushButton.SetEnabled(false);
    // Like a click, but also when the button is disabled: -update always runs the update.
    B_UpdateClick();
}

void TForm1::B_QuitClick() { Application->Terminate(); }

void TForm1::Timer1Timer()
{
    if (InterlockEvent)
        InterlockEvent->SetEvent();
}

void TForm1::B_UpdateClick()
{
    // A run dispatches events while it waits; a click or the -update timer
    // that arrives meanwhile must not start a second run inside the first.
    if (running_)
        return;
    running_ = true;
    const AtExit ended{[this] { running_ = false; }};
    if (!FileExists(AppDir + kGame)) {
        ShowMessage("Can not find Kalmoor! Please run the Update.exe in the Kalmoor Directory!");
        return;
    }
    if (GameIsRunning()) {
        Timer1.SetEnabled(false);
        ShowMessage("Kalmoor is running! Please quit Kalmoor first!");
        return;
    }
    switch (CheckGameFolder(ShownFolder(AppDir), GameFolderAccess())) {
    case TFolderVerdict::Go:
        break;
    case TFolderVerdict::Stop:
        return;
    case TFolderVerdict::Handed:
        Application->Terminate();
        return;
    }
    if (!DownloadAndInstall())
        return;
    B_Update->setEnabled(true);
    if (Application->MessageBox("Update finished! Run Kalmoor Now ?", "Question", MB_YESNO) == IDYES)
        ExecuteInFolder(kGame, "", AppDir, SW_SHOWNORMAL);
    Application->Terminate();
}

bool TForm1::DownloadAndInstall()
{
    B_Update->setEnabled(false);
    Timer1.SetEnabled(true);
    // However the run ends, nobody may be told afterwards that an update is under way.
    const AtExit endHeartbeat{[this] {
        Timer1.SetEnabled(false);
        ReleaseInterlock();
    }};
    HTTP.ReadTimeout = 15000;
    const TPartFolder partFolder(AppDir);
    TPartNotes notes(partFolder);
    if (!DownloadArchive(partFolder, notes))
        return false;

    std::string failure = SignatureFailure();
    bool held = false;
    if (failure.empty()) {
        // Whatever stops the installation, the machine running short included,
        // ends this run with its reason and without the archive, unless
        // another program held a file: then the archive is sound.
        try {
            ZipMaster1.Extract();
        } catch (const std::bad_alloc&) {
            failure = "not enough memory to install the update";
        } catch (const std::exception& error) {
            failure = error.what();
            held = dynamic_cast<const EFileHeld*>(&error) != nullptr;
        }
    } else {
        // Nothing of an archive the publisher did not sign moves into place.
        ZipMaster1.Discard();
    }
    // The download's notes end beside the installation: a note under way waits for a busy disk.
    notes.Wait();
    if (!failure.empty()) {
        // An installed archive is removed by the installation itself, on a
        // thread of its own. A checked one that a held file stopped waits
        // whole for the next run, which installs it without downloading it.
        const bool kept = held && wholeArchive_ && KeepWhole(partFolder, *wholeArchive_, AppDir + kArchive);
        if (!kept && FileExists(AppDir + kArchive))
            DeleteFile(AppDir + kArchive);
        ShowMessage("Update failed: " + failure);
        return false;
    }
    return true;
}

bool TForm1::DownloadArchive(const TPartFolder& partFolder, TPartNotes& notes)
{
    // A download cut short earlier for the same offered version goes on from
    // where it stopped, from the same copy: the other one might differ.
    wholeArchive_.reset();
    std::optional<TDownloadPart> resumed = partFolder.Noted();
    if (resumed && resumed->Version == offeredVersion_ && !offeredVersion_.empty() && !IfRange(*resumed).empty() &&
        IsArchiveCopy(resumed->Url)) {
        resumed = partFolder.Restore(AppDir + kArchive);
    } else {
        partFolder.Remove();
        resumed.reset();
    }
    ArchiveStream = std::make_unique<TFileStream>(AppDir + kArchive,
                                                  resumed ? TFileMode::fmOpenReadWrite : TFileMode::fmCreateNew);
    const int64_t present = resumed ? resumed->Length : 0;
    // A whole archive kept by an earlier run needs no more bytes, only checking and installing.
    const bool whole = resumed && resumed->Length == resumed->Total;
    TPartStream part(*ArchiveStream, AppDir + kArchive, present, resumed ? resumed->Crc : 0);
    // Noted as it arrives, so that a kill or a power cut leaves a part to go on from.
    part.OnCheckpoint = [&](int64_t length, uint32_t crc) {
        if (const std::optional<TDownloadPart> noted = PartAt(ArchiveNote(resumed), length, crc))
            notes.Post(*noted);
    };
    // The archive's files are staged as they arrive, so that little is left to do once it is complete.
    ZipMaster1.ExtrBaseDir = AppDir;
    ZipMaster1.ZipFileName = AppDir + kArchive;
    // The margin is kept around the part, which checks sizes only against the free room.
    TRoomKeepingStream roomKept(part, AppDir + kArchive);
    TStream& arriving = ZipMaster1.Receive(roomKept, static_cast<uint64_t>(present),
                                           static_cast<uint64_t>(resumed ? resumed->Total : 0));
    // With a publisher key the archive is hashed as it arrives, so its check needs no second read.
    TDigestStream hashed(arriving);
    TStream& received = PublisherKey.empty() ? arriving : hashed;
    std::optional<std::string> failure;
    bool diskFull = false;
    try {
        // Nobody uses the script's answer, so none of it is kept; any success
        // counts. The archive is only whole in a "200 OK", or, for the rest of
        // a part, in a 206 for exactly that rest.
        TNullStream dropped;
        HTTP.Get(UpdateSite() + "/Content/download.php?id=10", dropped, {.MaxContentLength = kScriptAnswerLimit});
        archiveCopy_ = resumed ? resumed->Url : ChooseArchiveCopy();
        THttpRequest archive{.WholeAnswersOnly = true};
        if (resumed)
            archive.Range = THttpRange{resumed->Length, resumed->Total, IfRange(*resumed)};
        if (!whole)
            HTTP.Get(archiveCopy_, received, archive);
    } catch (const std::exception& error) {
        failure = DownloadFailureReason(error);
        diskFull = dynamic_cast<const EDiskFull*>(&error) != nullptr;
    }
    archiveDigest_ = whole ? std::nullopt : hashed.Digest();
    // Without an answer for the archive, what is kept is the part it started from.
    const bool answered = HTTP.Response().ResponseCode != 0 && !archiveCopy_.empty() && !whole;
    const std::optional<TDownloadPart> note = answered ? ArchiveNote(resumed) : resumed;
    ArchiveStream.reset();
    if (!failure) {
        wholeArchive_ = PartAt(note, part.Length(), part.Crc(), true);
        notes.Close(std::nullopt);
        return true;
    }
    ZipMaster1.Discard();
    // What arrived is kept for the next run, unless the disk ran full: then it is needed more elsewhere.
    const std::optional<TDownloadPart> last = diskFull ? std::nullopt : PartAt(note, part.Length(), part.Crc(), whole);
    if (!notes.Finish(last) || !last || !KeepPart(partFolder, AppDir + kArchive)) {
        DeleteFile(AppDir + kArchive);
        partFolder.Remove();
    }
    ShowMessage("Download failed\n" + *failure);
    return false;
}

std::optional<TDownloadPart> TForm1::ArchiveNote(const std::optional<TDownloadPart>& resumed) const
{
    const THttpResponse& answer = HTTP.Response();
    TDownloadPart note;
    // A 206 the client refused is of no use for the part: it is dropped, and the next run starts afresh.
    if (answer.Resumed && resumed) {
        note = *resumed;
    } else if (answer.ResponseCode == 200 && answer.ContentLength > 0) {
        note.Url = archiveCopy_;
        note.ETag = answer.ETag;
        note.LastModified = answer.LastModified;
        note.Version = offeredVersion_;
        note.Total = answer.ContentLength;
    } else {
        return std::nullopt;
    }
    if (note.Version.empty() || IfRange(note).empty())
        return std::nullopt;
    return note;
}

std::string TForm1::SignatureFailure()
{
    if (PublisherKey.empty())
        return {};
    std::string signature;
    try {
        // A signature file is a few hundred bytes; a site sending more is broken or hostile.
        signature = HTTP.Get(archiveCopy_ + ".minisig", {.MaxContentLength = kSignatureLimit});
    } catch (const std::exception&) {
        return "the publisher's signature of the update could not be downloaded";
    }
    std::string trustedComment;
    try {
        trustedComment = VerifyFile(TPublicKey::Parse(PublisherKey), TSignature::Parse(signature), AppDir + kArchive,
                                    archiveDigest_);
    } catch (const std::exception&) {
        return "the update is not signed by the publisher";
    }
    const auto version = SignedVersion(trustedComment);
    if (!version)
        return "the publisher's signature does not name the update's version";
    // A genuine but older update, offered again, would undo the player's newer one.
    if (installedVersion_ && *version < *installedVersion_)
        return "the update is older than the installed version";
    return {};
}

void TForm1::HTTPWork(TWorkMode, int64_t workCount)
{
    // Without a declared length there is nothing to measure against: show activity instead.
    if (HTTP.Response().ContentLength < 0) {
        ShowProgress(0, 0);
    } else {
        const int64_t expected = HTTP.ResponseContentStream()->Size();
        ShowProgress(100, expected > kProgressThreshold ? static_cast<int>(workCount * 100 / expected) : 0);
    }
}

void TForm1::HTTPWorkEnd(TWorkMode)
{
    if (HTTP.Response().ContentLength < 0)
        ShowProgress(100, 100);
}

void TForm1::ShowProgress(int maximum, int value)
{
    // Reports come per read, far more often than the bar changes; painting each
    // one held the download back. A change is painted at once, as data keeps the
    // message loop waiting.
    if (PB_Balken->maximum() == maximum && PB_Balken->value() == value)
        return;
    PB_Balken->setRange(0, maximum);
    PB_Balken->setValue(value);
    PB_Balken->repaint();
}

void ExecuteInFolder(const std::string& FileName, const std::string& Parameters, const std::string& Folder,
                     int ShowCommand)
{
    ShellExecute(FileName, Parameters, Folder, ShowCommand);
}
