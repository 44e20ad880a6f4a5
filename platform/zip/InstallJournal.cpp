/*
 * Moves staged files into the game folder and keeps a list of steps by which the moves can be
 * undone. PlaceFile makes the folders above its target through MakeFolders, sets any existing file
 * aside under a name from the staging folder, then renames the staged file into place. Each change
 * is recorded after it succeeds, and Rollback walks that list backwards.
 */
#include "platform/zip/InstallJournal.h"
#include "platform/framework/ShownPath.h"
#include "platform/zip/Staging.h"
#include "platform/zip/ZipError.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

[[noreturn]] void Fail(const std::string& path, int error)
{
    throw EZipError("Cannot update \"" + ShownPath(path) + "\": " + std::strerror(error));
}

void Rename(const std::string& from, const std::string& to, const std::string& shownPath)
{
    if (std::rename(from.c_str(), to.c_str()) != 0)
        Fail(shownPath, errno);
}

} // namespace

TInstallJournal::TInstallJournal(std::string baseDir, TStagingFolder& staging)
    : baseDir_(std::move(baseDir)), staging_(staging)
{
}

std::string TInstallJournal::PathOf(const std::vector<std::string>& parts, size_t count) const
{
    std::string path = baseDir_;
    for (size_t i = 0; i < count; ++i)
        path += "/" + parts[i];
    return path;
}

void TInstallJournal::MakeFolders(const std::vector<std::string>& parts)
{
    for (size_t count = 1; count <= parts.size(); ++count) {
        const std::string path = PathOf(parts, count);
        struct stat st {};
        // stat follows links, so a link to a folder counts as a folder.
        if (::stat(path.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                Fail(path, ENOTDIR);
            continue;
        }
        if (errno != ENOENT || ::mkdir(path.c_str(), 0755) != 0)
            Fail(path, errno);
        // Only folders made here are recorded, outer before inner, so that Rollback removes the
        // inner ones first.
        steps_.push_back({TChange::FolderCreated, path, {}});
    }
}

void TInstallJournal::PlaceFile(const std::string& staged, const std::vector<std::string>& parts,
                                std::optional<unsigned> mode, bool replace)
{
    // `parts` must hold at least the file's name.
    MakeFolders({parts.begin(), parts.end() - 1});
    const std::string target = PathOf(parts, parts.size());
    struct stat st {};
    // lstat looks at a link itself, so a link at the target is set aside rather than the file it
    // points to.
    const bool exists = ::lstat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT)
        Fail(target, errno);
    if (exists && !replace)
        return;
    // Moving a folder aside would let a file take its place.
    if (exists && S_ISDIR(st.st_mode))
        Fail(target, EISDIR);

    // A game executable replaced from an archive made on Windows stays executable.
    const unsigned finalMode = mode ? *mode : exists && S_ISREG(st.st_mode) ? st.st_mode & 07777 : 0644;
    // The mode is set before anything moves: a failure here leaves the target as it was.
    if (::chmod(staged.c_str(), finalMode) != 0)
        Fail(target, errno);
    if (exists) {
        const std::string backup = staging_.NewName();
        Rename(target, backup, target);
        // Recorded between the two renames, so that if the second fails Rollback can still bring
        // the old file back.
        steps_.push_back({TChange::FileReplaced, target, backup});
    }
    Rename(staged, target, target);
    if (!exists)
        steps_.push_back({TChange::FileAdded, target, {}});
}

// A step that fails does not stop the earlier ones from being undone. The list is empty
// afterwards, so a second call does nothing and returns true.
bool TInstallJournal::Rollback() noexcept
{
    bool complete = true;
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
        switch (step->Change) {
        case TChange::FolderCreated:
            complete &= ::rmdir(step->Path.c_str()) == 0;
            break;
        case TChange::FileAdded:
            complete &= ::unlink(step->Path.c_str()) == 0;
            break;
        case TChange::FileReplaced:
            // The rename replaces the new file with the old one, so no unlink is needed first.
            complete &= std::rename(step->Backup.c_str(), step->Path.c_str()) == 0;
            break;
        }
    }
    steps_.clear();
    return complete;
}

} // namespace platform
