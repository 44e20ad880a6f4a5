#pragma once
#include "platform/zip/ZipMaster.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// One file, folder or link as found on disk.
struct TNode {
    char Kind = 0; // 'f' file, 'd' folder, 'l' link
    std::string Bytes;
    unsigned Mode = 0;
    bool operator==(const TNode&) const = default;
};
// Every node below a folder by relative path, hidden ones included.
using TSnapshot = std::map<std::string, TNode>;

// A scratch folder holding a game folder with a few installed files and a
// place for the archive; removed with everything in it.
class TGameFolder {
public:
    TGameFolder();
    ~TGameFolder();
    TGameFolder(const TGameFolder&) = delete;
    TGameFolder& operator=(const TGameFolder&) = delete;

    std::string Game() const { return root_ + "/game"; }
    std::string Archive() const { return root_ + "/update.zip"; }
    std::string Path(const std::string& relative) const { return Game() + "/" + relative; }

    // Names beside the game folder and the archive: what an escaping entry would leave.
    std::vector<std::string> Outside() const;
    void WriteFile(const std::string& relative, const std::string& bytes, unsigned mode = 0644) const;
    TSnapshot Snapshot() const;

private:
    std::string root_;
};

std::string ReadFile(const std::string& path);
// Bytes that compress well but are not one repeated byte.
std::string Pattern(size_t size);

// What the updater always asks for.
inline const platform::TExtrOptions AllOptions{platform::TExtrOption::ExtrDirNames,
                                               platform::TExtrOption::ExtrOverWrite,
                                               platform::TExtrOption::ExtrUpdate};

void ExtractInto(const TGameFolder& game, const platform::TExtrOptions& options = AllOptions);
