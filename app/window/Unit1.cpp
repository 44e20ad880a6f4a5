#include "app/window/Unit1.h"
#include "app/window/FailureReason.h"
#include "app/window/FolderAccess.h"
#include "app/window/PublisherKey.h"
#include "app/window/Sites.h"
#include "app/window/VersionText.h"
#include "platform/delivery/ArchiveDelivery.h"
#include "platform/framework/Application.h"
#include "platform/framework/ShownPath.h"
#include "platform/install/FileSystem.h"
#include "platform/install/Recovery.h"
#include "platform/shell/Shell.h"
#include "platform/zip/EntryName.h"
#include "ui_Unit1.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <functional>
#include <optional>
#include <sstream>
#include <vector>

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
std::vector<std::string> ArchiveCopies()
{
    return {MirrorSite() + "/download/" + kArchive, UpdateSite() + "/kalmoor/" + kArchive};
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
    // Without a read time-out a site that accepts and never answers would keep the window from ever showing,
    // or a download from ever ending.
    HTTP.ReadTimeout = 15000;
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
        ForgetOtherVersions(AppDir, offeredVersion_);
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
    TArchiveDelivery delivery(HTTP, ZipMaster1, ArchiveStream,
                              {.GameDir = AppDir,
                               .Archive = kArchive,
                               .Copies = ArchiveCopies(),
                               .ScriptUrl = UpdateSite() + "/Content/download.php?id=10",
                               .OfferedVersion = offeredVersion_,
                               .PublisherKey = PublisherKey});
    delivery_ = &delivery;
    const AtExit ended{[this] { delivery_ = nullptr; }};
    delivery.CreateArchive();
    if (const std::optional<std::string> failure = delivery.Download(DownloadFailureReason)) {
        ShowMessage("Download failed\n" + *failure);
        return false;
    }
    std::string failure = SignatureFailure(delivery);
    if (failure.empty())
        failure = delivery.Install();
    else
        delivery.Refuse();
    if (!failure.empty()) {
        ShowMessage("Update failed: " + failure);
        return false;
    }
    return true;
}

std::string TForm1::SignatureFailure(const TArchiveDelivery& delivery)
{
    if (PublisherKey.empty())
        return {};
    // Pieces come only by a manifest whose signature has held already.
    if (const std::optional<std::string> comment = delivery.VerifiedComment())
        return SignedVersionFailure(*comment);
    std::string signature;
    try {
        // A signature file is a few hundred bytes; a site sending more is broken or hostile.
        signature = HTTP.Get(delivery.ArchiveCopy() + ".minisig", {.MaxContentLength = kSignatureLimit});
    } catch (const std::exception&) {
        return "the publisher's signature of the update could not be downloaded";
    }
    std::string trustedComment;
    try {
        trustedComment = VerifyFile(TPublicKey::Parse(PublisherKey), TSignature::Parse(signature),
                                    delivery.ArchivePath(), delivery.Digest());
    } catch (const std::exception&) {
        return "the update is not signed by the publisher";
    }
    return SignedVersionFailure(trustedComment);
}

std::string TForm1::SignedVersionFailure(const std::string& trustedComment) const
{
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
    // Pieces come in several answers: the bar measures them against all this run fetches of them.
    if (const std::optional<TFetchProgress> pieces = delivery_ ? delivery_->Progress() : std::nullopt) {
        const bool measured = pieces->Planned > kProgressThreshold;
        ShowProgress(100, measured ? static_cast<int>(pieces->Done * 100 / pieces->Planned) : 0);
        return;
    }
    // Without a declared length, or a stream to measure against, there is nothing to measure: show activity instead.
    const TStream* stream = HTTP.ResponseContentStream();
    if (HTTP.Response().ContentLength < 0 || !stream) {
        ShowProgress(0, 0);
    } else {
        const int64_t expected = stream->Size();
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
