#pragma once
#include "platform/zip/NameEncoding.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct zip;
struct zip_file;
struct zip_source;

namespace platform {

class TInflate64;

// What an entry's header says of it: the central directory's, or its local one.
struct TDeclaredEntry {
    // In UTF-8, as its writer meant it (see DecodedEntryName); control bytes,
    // NUL included, stay as stored, for the name check to refuse.
    std::string Name;
    // The uncompressed size; reading never gets past it.
    uint64_t Size = 0;
    uint64_t CompressedSize = 0;
    uint32_t Crc = 0;
};

// Whether two headers declare the same sizes and CRC.
inline bool SameData(const TDeclaredEntry& a, const TDeclaredEntry& b)
{
    return a.Size == b.Size && a.CompressedSize == b.CompressedSize && a.Crc == b.Crc;
}

// An entry as the central directory lists it.
struct TZipEntry : TDeclaredEntry {
    // Permission bits stored by an archiver on Unix; archives made on Windows have none.
    std::optional<unsigned> Mode;
    // Bits, so that an entry takes no more room than before they were kept.
    bool SymbolicLink : 1 = false;
    bool Encrypted : 1 = false;
    // Which rule gave the name, for a publisher's check; beside the flag, it
    // takes no room of its own.
    TNameForm NameForm = TNameForm::Ascii;
    // The compression method, by its number in the zip format.
    uint16_t Method = 0;
    uint64_t Index = 0;
};

// Raises EZipError, in libzip's words, for an entry whose data TEntryData
// cannot read: an encrypted one, or one in a method it does not inflate.
void RefuseUnreadable(const TZipEntry& entry);

// An archive opened read-only with libzip's consistency check. Every failure
// raises EZipError with libzip's message, except a name given twice, which the
// message names, and a central directory whose names cannot be read as
// stored. Entries() dispatches pending events, paced, between entries.
class TZipArchive {
public:
    explicit TZipArchive(const std::string& fileName);
    ~TZipArchive();
    TZipArchive(const TZipArchive&) = delete;
    TZipArchive& operator=(const TZipArchive&) = delete;

    std::vector<TZipEntry> Entries() const;
    // Where each entry's local header starts in the file, by Index; read
    // again from the directory only when needed, as most installations do not.
    std::vector<uint64_t> HeaderOffsets() const;

private:
    friend class TZipEntryReader;
    zip* archive_ = nullptr;
    // Kept for reading the central directory's names as stored.
    zip_source* source_ = nullptr;
};

// Reads one entry's data; the CRC is checked once the last byte is read, by
// libzip, or here for Deflate64, which libzip leaves to its caller: its data
// is read as stored and inflated with TInflate64. Data beyond the declared
// size raises EZipError: a size checked before writing would not hold otherwise.
class TZipEntryReader {
public:
    TZipEntryReader(TZipArchive& archive, const TZipEntry& entry);
    ~TZipEntryReader();
    TZipEntryReader(const TZipEntryReader&) = delete;
    TZipEntryReader& operator=(const TZipEntryReader&) = delete;

    // Returns 0 at the end of the entry.
    size_t Read(char* data, size_t count);

private:
    size_t ReadInflated(char* data, size_t count);

    zip_file* file_ = nullptr;
    std::string name_;
    uint64_t declared_ = 0;
    uint64_t read_ = 0;
    // For Deflate64: the inflater, the stored data read and not yet inflated, and the CRC so far.
    std::unique_ptr<TInflate64> inflater_;
    std::vector<char> stored_;
    size_t storedAt_ = 0;
    size_t storedLeft_ = 0;
    uint32_t declaredCrc_ = 0;
    uint32_t crc_ = 0;
};

} // namespace platform
