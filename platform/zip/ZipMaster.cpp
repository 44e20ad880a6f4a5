/*
 * Installs an archive in two phases. First the plan is made, the room checked and each file's data
 * written to a staging folder under a numbered name; then a journal is filled in plan order, the
 * staging folder synced and the journal applied. An error while staging therefore leaves nothing
 * to roll back, and one from Apply() leads to Rollback().
 */
#include "platform/zip/ZipMaster.h"
#include "platform/framework/Application.h"
#include "platform/framework/ShownPath.h"
#include "platform/zip/Durable.h"
#include "platform/zip/ExtractPlan.h"
#include "platform/zip/InstallJournal.h"
#include "platform/zip/Staging.h"
#include "platform/zip/ZipArchive.h"
#include "platform/zip/ZipError.h"

#include <chrono>
#include <vector>

namespace platform {
namespace {

constexpr size_t BlockSize = 256 * 1024;
// Often enough for the window to repaint and a 250 ms heartbeat to keep its beat.
constexpr auto EventInterval = std::chrono::milliseconds(20);

void Stage(TZipArchive& archive, const TZipEntry& entry, const std::string& staged, std::vector<char>& buffer)
{
    TZipEntryReader reader(archive, entry);
    TStagedFile file(staged, entry.Name);
    // The clock restarts with each entry, so a small one may end before 20 ms are up; Extract()
    // dispatches events after each entry for that reason.
    auto lastEvents = std::chrono::steady_clock::now();
    while (const size_t got = reader.Read(buffer.data(), buffer.size())) {
        file.Write(buffer.data(), got);
        const auto now = std::chrono::steady_clock::now();
        if (now - lastEvents >= EventInterval) {
            ProcessMessages();
            lastEvents = now;
        }
    }
    file.Close();
}

} // namespace

void TZipMaster::Extract()
{
    std::string baseDir = ExtrBaseDir.empty() ? "." : ExtrBaseDir;
    // The program's folder comes with its "/" at the end; paths in messages get no "//".
    while (baseDir.size() > 1 && baseDir.back() == '/')
        baseDir.pop_back();
    const bool replace = ExtrOptions.contains(TExtrOption::ExtrOverWrite) ||
                         ExtrOptions.contains(TExtrOption::ExtrUpdate);

    TZipArchive archive(ZipFileName);
    std::vector<TPlannedEntry> plan = PlanExtraction(archive, ExtrOptions.contains(TExtrOption::ExtrDirNames));
    CheckRoom(plan, baseDir);

    // Declared before the journal, so it is destroyed after it and the staged files outlive the
    // journal.
    TStagingFolder staging(baseDir);
    std::vector<char> buffer(BlockSize);
    for (TPlannedEntry& planned : plan) {
        if (!planned.Path.Folder) {
            planned.Staged = staging.NewName();
            Stage(archive, planned.Entry, planned.Staged, buffer);
            StopPoint("staging");
        }
        ProcessMessages();
    }

    TInstallJournal journal(baseDir, staging.Path());
    for (const TPlannedEntry& planned : plan) {
        if (planned.Path.Folder)
            journal.AddFolders(planned.Path.Parts);
        else
            journal.AddFile(planned.Staged, planned.Path.Parts, planned.Entry.Mode, replace);
    }
    staging.Sync();
    try {
        journal.Apply();
    } catch (const std::exception& error) {
        // Once everything is undone the first error goes on unchanged and the staging folder is
        // removed.
        if (journal.Rollback())
            throw;
        staging.Keep();
        throw EZipError(std::string(error.what()) + "; undoing the update failed too, the old files are kept in \"" +
                        ShownPath(staging.Path()) + "\"");
    }
}

} // namespace platform
