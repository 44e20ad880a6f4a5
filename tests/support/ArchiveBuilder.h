#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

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
    TArchiveBuilder& StoredFile(const std::string& name, const std::string& data,
                                std::optional<unsigned> mode = std::nullopt);
    // Compressed with bzip2 (method 12).
    TArchiveBuilder& Bzip2File(const std::string& name, const std::string& data, unsigned mode);
    TArchiveBuilder& Folder(const std::string& name);
    TArchiveBuilder& Symlink(const std::string& name, const std::string& target);
    void Write();

private:
    long long Add(const std::string& name, const std::string& data);

    zip* archive_ = nullptr;
    // libzip reads the data only when the archive is written.
    std::deque<std::string> data_;
};

// Changes the uncompressed size an entry declares in both of its headers,
// leaving its data and CRC as they are.
void DeclareSize(const std::string& archive, const std::string& entry, uint32_t size);
// Replaces every occurrence of a name by another of the same length, in the
// headers alike: how a test makes an archive that holds one name twice.
void ReplaceName(const std::string& archive, const std::string& from, const std::string& to);
// Overwrites bytes of an entry's local header from offset `at` on; of the last
// one where a copy of the entry hides inside another's data.
void PatchLocalHeader(const std::string& archive, const std::string& entry, size_t at, const std::string& patch);
// Removes an entry from the central directory, leaving its local header and
// data where they are: an entry only a reader of local headers finds.
void Unlist(const std::string& archive, const std::string& entry);
// Copies an entry's local header and data to the start of the data of
// `container`, a stored entry large enough, whose CRC follows, and points the
// central directory at the copy. The entry's own local header stays too.
void ListCopyInside(const std::string& archive, const std::string& entry, const std::string& container);
// Removes the local header and data of an entry that is the last before the
// central directory; its central record stays.
void CutLastEntry(const std::string& archive, const std::string& entry);
// `forged` with its last four bytes changed so that its CRC-32 is that of `genuine`.
std::string SameCrc(const std::string& forged, const std::string& genuine);
// Writes an archive with one stored zip64 entry of `size` zero bytes whose
// data is a hole in the file, so a 4 GiB entry costs no disk space.
void WriteSparseZip64(const std::string& archive, const std::string& entry, uint64_t size);

// One stored entry of an archive written byte by byte, as some other archiver
// would: its header name as given, general purpose flags and extra fields of
// its own in each header.
struct TRawEntry {
    std::string HeaderName;
    std::string Data;
    uint16_t Flags = 0;
    std::string LocalExtra;
    std::string CentralExtra;
};
void WriteRawZip(const std::string& archive, const std::vector<TRawEntry>& entries);
// The Info-ZIP Unicode Path extra field (0x7075) giving `utf8Name` for the header name `headerName`.
std::string UnicodePathField(const std::string& utf8Name, const std::string& headerName);
