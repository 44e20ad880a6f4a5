#pragma once
#include <cstddef>
#include <string>

namespace platform {

// A hidden folder inside the game folder that holds the new files until they
// are all complete, and the replaced ones until the update has gone through.
// Being on the same file system, its files move into place by renames.
// It is removed with everything in it, unless Keep() was called.
class TStagingFolder {
public:
    explicit TStagingFolder(const std::string& baseDir);
    ~TStagingFolder();
    TStagingFolder(const TStagingFolder&) = delete;
    TStagingFolder& operator=(const TStagingFolder&) = delete;

    const std::string& Path() const { return path_; }
    // A fresh name inside the folder for a file that is yet to be made.
    std::string NewName();
    // Leaves the folder behind, for when it holds the only copy of a replaced file.
    void Keep() { keep_ = true; }

private:
    std::string path_;
    unsigned next_ = 0;
    bool keep_ = false;
};

// A new file written in full; errors name the entry it comes from.
class TStagedFile {
public:
    TStagedFile(const std::string& path, const std::string& entryName);
    ~TStagedFile();
    TStagedFile(const TStagedFile&) = delete;
    TStagedFile& operator=(const TStagedFile&) = delete;

    void Write(const char* data, size_t count);
    // Closes now, so that a late write error is reported.
    void Close();

private:
    [[noreturn]] void Fail(int error) const;

    std::string entryName_;
    int fd_ = -1;
};

} // namespace platform
