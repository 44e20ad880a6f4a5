#pragma once
#include "tests/update/UpdateFixture.h"

#include <QMessageBox>

#include <string>
#include <vector>

// One way a run can go wrong, as plain data, and what the player must see.
struct FaultCase {
    std::string name;
    testsupport::Answer script;  // the download script's answer
    testsupport::Answer archive; // the answer of both copies of the archive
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
    int lowSpeedTime = platform::THttpClient().LowSpeedTime;
};

// Runs each case on the window against a game folder that lies on a file
// system of its own, kDiskBytes large, so running it full harms nobody and
// free space is known. Every case must end with its one message, "Update
// Now" as the case says, no heartbeat, and the folder exactly as it was:
// no archive, no hidden folder, nothing half-installed.
class FaultTable : public UpdateFixture {
protected:
    static constexpr long kDiskBytes = 4 << 20;

    void SetUp() override;
    void TearDown() override;
    void Run(const std::vector<FaultCase>& cases);

private:
    bool mounted_ = false;
};
