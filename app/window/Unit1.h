#pragma once
#include "app/window/Interlock.h"
#include "platform/framework/FileStream.h"
#include "platform/framework/Form.h"
#include "platform/framework/Timer.h"
#include "platform/http/HttpClient.h"
#include "platform/install/ZipMaster.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class TArchiveDelivery;
}
class QLabel;
class QProgressBar;
class QPushButton;
namespace Ui {
class TForm1;
}

// The update window: shows the installed and the offered version and runs
// the update when asked.
class TForm1 : public platform::TForm {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    void FormShow() override;
    void B_UpdateClick();
    void B_QuitClick();
    void Timer1Timer();
    void PushButtonTimer();
    void HTTPWork(platform::TWorkMode workMode, int64_t workCount);
    void HTTPWorkEnd(platform::TWorkMode workMode);

private:
    std::unique_ptr<Ui::TForm1> ui_;

public:
    QLabel* L_Current;
    QLabel* L_Update;
    QProgressBar* PB_Balken;
    QPushButton* B_Update;
    QPushButton* B_Quit;

    platform::THttpClient HTTP;  // downloads; follows redirects
    platform::THttpClient HTTP2; // the version check
    platform::TTimer Timer1;     // the heartbeat of a running update
    platform::TTimer PushButton; // clicks "Update Now" once when started with -update
    platform::TZipMaster ZipMaster1;

private:
    bool DownloadAndInstall();
    void ShowProgress(int maximum, int value);
    // Why the downloaded archive, or the pieces of it, must not be installed; empty when they may be.
    std::string SignatureFailure(const platform::TArchiveDelivery& delivery);
    // Why a signature with this trusted comment does not allow the update; empty when it does.
    std::string SignedVersionFailure(const std::string& trustedComment) const;

    bool running_ = false; // an update run is under way
    // The run's archive, while the run lasts: the bar shows how far its pieces have come.
    const platform::TArchiveDelivery* delivery_ = nullptr;
    std::optional<int32_t> installedVersion_;
    std::string offeredVersion_; // the offered version number; empty when unknown
};

// The program folder, with its trailing separator.
extern std::string AppDir;
// The archive file while it downloads.
extern std::unique_ptr<platform::TFileStream> ArchiveStream;

// Starts a program through the desktop with Folder as its working folder.
void ExecuteInFolder(const std::string& FileName, const std::string& Parameters, const std::string& Folder,
                     int ShowCommand);
