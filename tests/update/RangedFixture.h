#pragma once
#include "tests/signature/Minisign.h"
#include "tests/support/NginxSite.h"
#include "tests/update/UpdateFixture.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A game's files by relative path.
using TGameFiles = std::map<std::string, std::string>;

// How a newer game differs from an older one.
struct TGameChange {
    int scattered = 0;   // spots of the pak rewritten, spread over it
    size_t inserted = 0; // bytes inserted near the pak's start
    unsigned seed = 1;   // makes the changed bytes differ from one change to another
};

// One request nginx served, as its logs give it.
struct TServed {
    std::string request; // "GET /download/Kalmoor-Update.zip HTTP/1.1"
    int status = 0;
    uint64_t bodyBytes = 0;
};

// Updates published by kalmoor-publish from a game made here (small files and
// a pak large enough to be deflated in chunks), run in a build with the
// publisher's key, the site served by nginx or by the test server.
class RangedFixture : public UpdateFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Version 1030 of the game: the files the fixture's game folder holds, and more.
    TGameFiles Game1030() const;
    // The next version: Kalmoor.exe, Version.txt and a map replaced, the pak changed.
    static TGameFiles Changed(TGameFiles files, const std::string& version, const TGameChange& change);
    // Puts exactly these files in the game folder, beside the player's saves, and takes it into `before`.
    void ArrangeGame(const TGameFiles& files);
    // Every file of the game folder but the downloaded archive and the
    // updater's own record of what it installed.
    TSnapshot InstalledGame() const;
    // What the game folder holds once `files` are installed over `before`.
    TSnapshot Expected(const TGameFiles& files) const;

    // Publishes `files` with the key made in `keyFolder` (by default the
    // build's) and returns the folder laid out as one site for both copies:
    // /KalmoorVersion.txt, /kalmoor/, /download/.
    std::string Publish(const TGameFiles& files, const std::string& name, const std::string& keyFolder = {});
    // Serves `root` with nginx, `lines` added to its server block; its logs
    // then tell each request's status, body bytes and Range header.
    void ServeWithNginx(const std::string& root, const std::string& lines = {});
    // Serves every file of `root` from the test server, which ignores Range.
    void ServeWithTestServer(const std::string& root);

    // Runs the update in the window; the question is answered "No".
    void RunUpdate();
    // The boxes a run that went well shows.
    static std::vector<std::string> OnlyTheQuestion() { return {"Update finished! Run Kalmoor Now ?"}; }

    // What nginx served: every request; those that carried a Range header;
    // those that asked for more than one range; those with no Range header.
    std::vector<TServed> Served() const { return ServedIn("all.log"); }
    std::vector<TServed> ServedRanged() const { return ServedIn("ranged.log"); }
    std::vector<TServed> ServedMultiRange() const { return ServedIn("multi.log"); }
    std::vector<TServed> ServedPlain() const { return ServedIn("plain.log"); }
    // Only the archive's, from such a list.
    static std::vector<TServed> OfArchive(const std::vector<TServed>& served);
    static uint64_t BodyBytes(const std::vector<TServed>& served);
    // Waits until nginx logged every request of the run.
    void WaitForLogs() const;

    // What a run may fetch of the archive at most for an update that replaces
    // Kalmoor.exe, Version.txt and the map, and rewrites `spots` spots of the pak.
    static uint64_t FetchBound(const TGameFiles& update, int spots);
    // Bytes of the pak's changed spots a plan may fetch at most: each spot
    // lies in at most two chunks of at most 64 KiB, deflated a little larger.
    static constexpr uint64_t kSpotBound = 2 * (66 << 10);
    static constexpr size_t kSpotBytes = 512;
    static constexpr const char* kPak = "data/paks/main.pak";

    std::unique_ptr<testsupport::TMinisignKey> key;
    std::unique_ptr<testsupport::NginxSite> nginx;
    std::string archive; // the Kalmoor-Update.zip on the site

private:
    std::vector<TServed> ServedIn(const std::string& log) const;
    TScratchFolder logs_{"kalmoor-ranged-logs"};
};
