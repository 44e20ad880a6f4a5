#pragma once
#include <optional>
#include <string>

// Paths are UTF-8, as in the program, on every system.
// The whole file as bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Writes the file anew, with the folders it needs, and the mode when given.
void WriteFile(const std::string& path, const std::string& bytes, std::optional<unsigned> mode = std::nullopt);

// A fresh folder under the temporary folder, or under `parent` when given,
// removed with everything in it.
class TScratchFolder {
public:
    explicit TScratchFolder(const std::string& prefix = "kalmoor-test", const std::string& parent = {});
    ~TScratchFolder();
    TScratchFolder(const TScratchFolder&) = delete;
    TScratchFolder& operator=(const TScratchFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string Path(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};
