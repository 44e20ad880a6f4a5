#pragma once
#include "platform/install/Staging.h"
#include "platform/install/ZipMaster.h"
#include "tests/support/Files.h"
#include "tests/support/Snapshot.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>


// A scratch folder holding a game folder with a few installed files and a
// place for the archive; removed with everything in it.
class TGameFolder {
public:
    // Made in the system's temporary folder unless another parent is given.
    explicit TGameFolder(const std::string& parent = {});
    TGameFolder(const TGameFolder&) = delete;
    TGameFolder& operator=(const TGameFolder&) = delete;

    std::string Game() const { return scratch_.Path("game"); }
    std::string Archive() const { return scratch_.Path("update.zip"); }
    std::string Path(const std::string& relative) const { return Game() + "/" + relative; }

    // Names beside the game folder and the archive: what an escaping entry would leave.
    std::vector<std::string> Outside() const;
    // The staging folders in the game folder.
    std::vector<std::string> StagingFolders() const;
    void WriteFile(const std::string& relative, const std::string& bytes, unsigned mode = 0644) const;
    TSnapshot Snapshot() const;

private:
    TScratchFolder scratch_;
};

// Whether a name in the game folder is one of the installation's staging folders.
inline bool IsStagingName(const std::string& name)
{
    return name.starts_with(platform::TStagingFolder::NamePrefix);
}

// New folders get the usual mode less the user's umask.
unsigned FolderMode();

// Bytes that compress well but are not one repeated byte.
std::string Pattern(size_t size);

// What the updater always asks for.
inline const platform::TExtrOptions AllOptions{platform::TExtrOption::ExtrDirNames,
                                               platform::TExtrOption::ExtrOverWrite,
                                               platform::TExtrOption::ExtrUpdate};

// Points the component at the game folder and its archive.
void Aim(platform::TZipMaster& zip, const TGameFolder& game, const platform::TExtrOptions& options = AllOptions);
void ExtractInto(const TGameFolder& game, const platform::TExtrOptions& options = AllOptions);

// How an archive reaches the installation: already on disk, or written as the
// download client writes it, in 4 KiB pieces while the entries are staged.
enum class TArrival { OnDisk, Downloaded };
// Installs the archive `bytes` into the game folder as it arrives so.
void InstallArriving(const TGameFolder& game, const std::string& bytes, TArrival arrival);
