#pragma once
#include <deque>
#include <optional>
#include <string>

struct zip;

// Writes test archives with libzip, including what no honest archiver writes.
class TArchiveBuilder {
public:
    explicit TArchiveBuilder(const std::string& path);
    ~TArchiveBuilder();
    TArchiveBuilder(const TArchiveBuilder&) = delete;
    TArchiveBuilder& operator=(const TArchiveBuilder&) = delete;

    // Without a mode the entry looks made on Windows: no Unix attributes.
    TArchiveBuilder& File(const std::string& name, const std::string& data,
                          std::optional<unsigned> mode = std::nullopt);
    // Kept uncompressed, so a test can find and damage its bytes.
    TArchiveBuilder& StoredFile(const std::string& name, const std::string& data);
    TArchiveBuilder& Folder(const std::string& name);
    TArchiveBuilder& Symlink(const std::string& name, const std::string& target);
    void Write();

private:
    long long Add(const std::string& name, const std::string& data);

    zip* archive_ = nullptr;
    // libzip reads the data only when the archive is written.
    std::deque<std::string> data_;
};
