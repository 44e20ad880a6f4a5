#pragma once
#include "tests/update/UpdateFixture.h"

#include <QMessageBox>

#include <string>

// One way a run can go wrong, as plain data, and what the player must see.
struct FaultCase {
    std::string name; // as the row is reported
    testsupport::Answer script; // the download script's answer
    // The answer of both copies of the archive, made from the archive's bytes.
    testsupport::Answer (*archive)(const std::string& archiveBytes) = nullptr;
    // The one box the run shows; "{game}" stands for the game folder.
    std::string message;
    QMessageBox::Icon icon = QMessageBox::NoIcon; // as ShowMessage shows it
    int scriptRequests = 1;
    int archiveRequests = 1;
    // What is wrong besides the site's answers, arranged once the window shows.
    bool siteDown = false;
    bool noGame = false;
    bool gameRunning = false;
    bool archiveHeld = false; // another program holds "Kalmoor-Update.zip" open
    bool diskFull = false;    // the row needs the small disk to run full
    int lowSpeedTime = platform::THttpClient().LowSpeedTime;
};

void PrintTo(const FaultCase& row, std::ostream* out);

// The size of the game folder's small disk.
inline constexpr long kDiskBytes = 4 << 20;

// Runs a row on the window against a game folder that lies on a file system
// of its own, kDiskBytes large, where the system can make one, so running it
// full harms nobody and free space is known. Every row must end with its one
// message, "Update Now" as the row says, no heartbeat, and the folder exactly
// as it was: no archive, no hidden folder, nothing half-installed.
class FaultTable : public UpdateFixture, public ::testing::WithParamInterface<FaultCase> {
protected:
    void SetUp() override;
    void TearDown() override;
    void Run();

private:
    bool mounted_ = false;
};
