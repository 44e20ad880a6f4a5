#pragma once
#include "tests/support/Snapshot.h"
#include "tests/window/WindowFixture.h"

#include <string>

// A game folder at version 1030 with a game that records how it was started,
// and a site offering 1031 with both copies of an update archive.
class UpdateFixture : public WindowFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // The archive: replaces the game, Version.txt and a map, adds a folder.
    static std::string BuildArchive(const std::string& path, size_t musicBytes = 1000);
    void ServeArchive(const testsupport::Answer& answer);
    // The site's normal answers: 1031 on offer, the script, both copies.
    void SetUpSite();

    // Puts the real program into the game folder, for tests that run and kill
    // it, and takes it into `before`.
    void InstallUpdater();
    // The program's file there: Windows starts only ".exe" files.
#ifdef _WIN32
    static constexpr const char* kUpdater = "Update.exe";
#else
    static constexpr const char* kUpdater = "Update";
#endif
    // Runs "Update Now" to its end; the boxes are answered as queued.
    void ClickUpdate();
    // The working folder and argument count the game was started with; empty
    // when it has not started within the time given.
    std::string GameStart(int timeoutMs) const;
    // Where the game records its start.
    std::string GameRecord() const;
    // Turns the part a cut download kept into what a run leaves when a held
    // file stopped the installation of the whole archive: its note gives the
    // length and CRC of archiveBytes, and `kept` are the bytes on disk.
    void KeepWholeArchive(const std::string& kept) const;
    // Every file of the game folder but the downloaded archive.
    TSnapshot Installed() const;
    // The texts of the boxes shown, from the given one on.
    std::vector<std::string> BoxTexts(size_t from = 0) const;
    // What a run that failed must leave: the game folder as `arranged`, with
    // no archive and nothing staged; "Update Now" no longer offered; no
    // heartbeat; the program still running.
    void ExpectFailedRunLeft(const TSnapshot& arranged) const;

    std::string archiveBytes;
    TScratchFolder scratch;
    TSnapshot before;
};
