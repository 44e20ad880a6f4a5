/*
 * Makes zip archives for tests in two ways. The builder queues entries with libzip, which writes
 * the file only when Write is called. The free functions edit the bytes of a finished archive, or
 * lay out a whole one by hand, to get headers that a normal archiver would not make. The editing
 * functions read the file from disk, so Write must have run first; most find an entry by its
 * header signature and name, patch fields at fixed offsets, and write the file back.
 */
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/Files.h"

#include "tests/support/Snapshot.h"

#include <fstream>
#include <stdexcept>
#include <vector>
#include <zip.h>
#include <zlib.h>

namespace {

constexpr zip_uint32_t DosArchiveAttribute = 0x20;
// The kinds of file as Unix archivers record them above the mode bits.
constexpr unsigned UnixFile = 0100000;
constexpr unsigned UnixLink = 0120000;

void Check(bool ok, zip_t* archive)
{
    if (!ok)
        throw std::runtime_error(zip_error_strerror(zip_get_error(archive)));
}

void SetUnixMode(zip_t* archive, zip_int64_t index, unsigned mode)
{
    // The upper 16 bits hold the Unix mode: 0100755 becomes 0x81ED0000.
    Check(zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, mode << 16) == 0, archive);
}

} // namespace

TArchiveBuilder::TArchiveBuilder(const std::string& path)
{
    int error = 0;
    archive_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive_)
        throw std::runtime_error("cannot create " + path);
}

TArchiveBuilder::~TArchiveBuilder()
{
    // The archive is still open here when Write was not called or failed; the queued entries are
    // then dropped unwritten.
    if (archive_)
        zip_discard(archive_);
}

// libzip reads the buffer only when the archive is closed, so the copy in data_ has to stay alive
// and in place until Write. The last argument of 0 leaves the memory ours.
long long TArchiveBuilder::Add(const std::string& name, const std::string& data)
{
    const std::string& kept = data_.emplace_back(data);
    zip_source_t* source = zip_source_buffer(archive_, kept.data(), kept.size(), 0);
    Check(source != nullptr, archive_);
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    // The archive takes over the source only when the add succeeds, and Check throws, so a refused
    // source is freed first.
    if (index < 0)
        zip_source_free(source);
    Check(index >= 0, archive_);
    return index;
}

TArchiveBuilder& TArchiveBuilder::File(const std::string& name, const std::string& data, std::optional<unsigned> mode)
{
    const zip_int64_t index = Add(name, data);
    if (mode)
        SetUnixMode(archive_, index, UnixFile | *mode);
    else
        Check(zip_file_set_external_attributes(archive_, index, 0, ZIP_OPSYS_DOS, DosArchiveAttribute) == 0,
              archive_);
    return *this;
}

TArchiveBuilder& TArchiveBuilder::StoredFile(const std::string& name, const std::string& data,
                                             std::optional<unsigned> mode)
{
    const zip_int64_t index = Add(name, data);
    if (mode)
        SetUnixMode(archive_, index, UnixFile | *mode);
    Check(zip_set_file_compression(archive_, index, ZIP_CM_STORE, 0) == 0, archive_);
    return *this;
}

TArchiveBuilder& TArchiveBuilder::Bzip2File(const std::string& name, const std::string& data, unsigned mode)
{
    const zip_int64_t index = Add(name, data);
    SetUnixMode(archive_, index, UnixFile | mode);
    Check(zip_set_file_compression(archive_, index, ZIP_CM_BZIP2, 0) == 0, archive_);
    return *this;
}

TArchiveBuilder& TArchiveBuilder::Folder(const std::string& name)
{
    Check(zip_dir_add(archive_, name.c_str(), ZIP_FL_ENC_UTF_8) >= 0, archive_);
    return *this;
}

TArchiveBuilder& TArchiveBuilder::Symlink(const std::string& name, const std::string& target)
{
    SetUnixMode(archive_, Add(name, target), UnixLink | 0777);
    return *this;
}

void TArchiveBuilder::Write()
{
    // A failed close leaves the archive open, so Check can still read its error and the destructor
    // discards it. After success the pointer is cleared, and nothing more can be added.
    Check(zip_close(archive_) == 0, archive_);
    archive_ = nullptr;
}

namespace {

// Little-endian fields as the zip format stores them.
void Put(std::string& bytes, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes += static_cast<char>(value >> (8 * i) & 0xFF);
}

void PutAt(std::string& bytes, size_t at, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i) & 0xFF);
}

// Joins the CRC of one 1 MiB block to the running one instead of reading every zero, so huge sizes
// stay quick. For 2.5 MiB it combines two blocks and runs over the last 512 KiB; size 0 gives 0.
uint32_t CrcOfZeros(uint64_t size)
{
    const std::vector<unsigned char> block(1 << 20, 0);
    const uLong blockCrc = crc32(0, block.data(), static_cast<uInt>(block.size()));
    uLong crc = crc32(0, nullptr, 0);
    for (uint64_t done = 0; done < size;) {
        const uint64_t step = std::min<uint64_t>(size - done, block.size());
        crc = step == block.size() ? crc32_combine(crc, blockCrc, static_cast<z_off_t>(step))
                                   : crc32(crc, block.data(), static_cast<uInt>(step));
        done += step;
    }
    return static_cast<uint32_t>(crc);
}

// The fields both headers of an entry end with, before its name.
void PutDataFields(std::string& bytes, uint32_t crc, uint64_t compressedSize, uint64_t size, size_t nameSize,
                   size_t extraSize)
{
    // These start at offset 14 in a local header and 16 in a central one, which the patching
    // functions below count on.
    Put(bytes, crc, 4);
    Put(bytes, compressedSize, 4);
    Put(bytes, size, 4);
    Put(bytes, nameSize, 2);
    Put(bytes, extraSize, 2);
}

uint64_t GetAt(const std::string& bytes, size_t at, int width)
{
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

// Where the local and central headers of an entry start.
struct THeaders {
    std::vector<size_t> Local, Central;
};

THeaders HeadersOf(const std::string& bytes, const std::string& entry)
{
    THeaders found;
    // Local header: name length at 26, name at 30; central header: at 28 and 46.
    const struct { std::string signature; size_t lengthAt, nameAt; std::vector<size_t>& into; } kinds[] = {
        {std::string("PK\x03\x04", 4), 26, 30, found.Local}, {std::string("PK\x01\x02", 4), 28, 46, found.Central}};
    // The scan covers the raw bytes, not the directory, so it also finds headers that are unlisted
    // or lie within an entry's data. The range test comes first to keep the reads inside the
    // string.
    for (const auto& kind : kinds)
        for (size_t at = bytes.find(kind.signature); at != std::string::npos; at = bytes.find(kind.signature, at + 1))
            if (at + kind.nameAt + entry.size() <= bytes.size() &&
                GetAt(bytes, at + kind.lengthAt, 2) == entry.size() &&
                bytes.compare(at + kind.nameAt, entry.size(), entry) == 0)
                kind.into.push_back(at);
    return found;
}

// Where the end of central directory record starts.
size_t EndOf(const std::string& bytes)
{
    const size_t at = bytes.rfind(std::string("PK\x05\x06", 4));
    if (at == std::string::npos)
        throw std::runtime_error("no end of central directory");
    return at;
}

} // namespace

// Changes only the uncompressed size, at offset 22 locally and 24 centrally; data, CRC and
// compressed size stay. Anything but one header of each kind is an error.
void DeclareSize(const std::string& archive, const std::string& entry, uint32_t size)
{
    std::string bytes = ReadFile(archive);
    const THeaders headers = HeadersOf(bytes, entry);
    if (headers.Local.size() != 1 || headers.Central.size() != 1)
        throw std::runtime_error("no headers of " + entry + " in " + archive);
    PutAt(bytes, headers.Local[0] + 22, size, 4);
    PutAt(bytes, headers.Central[0] + 24, size, 4);
    WriteFile(archive, bytes);
}

void PatchLocalHeader(const std::string& archive, const std::string& entry, size_t at, const std::string& patch)
{
    std::string bytes = ReadFile(archive);
    const THeaders headers = HeadersOf(bytes, entry);
    if (headers.Local.empty())
        throw std::runtime_error("no local header of " + entry + " in " + archive);
    bytes.replace(headers.Local.back() + at, patch.size(), patch);
    WriteFile(archive, bytes);
}

// Takes the entry out of the directory only; its local header and data stay in the file.
void Unlist(const std::string& archive, const std::string& entry)
{
    std::string bytes = ReadFile(archive);
    const THeaders headers = HeadersOf(bytes, entry);
    if (headers.Central.size() != 1)
        throw std::runtime_error("no central header of " + entry + " in " + archive);
    const size_t at = headers.Central[0];
    // The fixed 46 bytes, then name, extra field and comment: a five-letter name with neither
    // makes 51.
    const size_t length = 46 + GetAt(bytes, at + 28, 2) + GetAt(bytes, at + 30, 2) + GetAt(bytes, at + 32, 2);
    bytes.erase(at, length);
    // Looked up after the erase, which moved the record. The two counts and the directory's size
    // shrink; its start lies before the cut and stays.
    const size_t end = EndOf(bytes);
    PutAt(bytes, end + 8, GetAt(bytes, end + 8, 2) - 1, 2);
    PutAt(bytes, end + 10, GetAt(bytes, end + 10, 2) - 1, 2);
    PutAt(bytes, end + 12, GetAt(bytes, end + 12, 4) - length, 4);
    WriteFile(archive, bytes);
}

// Copies the entry's local header and data over the front of the container's data and points the
// entry's central header at the copy, so two listed entries share bytes. The first local header
// stays behind unlisted.
void ListCopyInside(const std::string& archive, const std::string& entry, const std::string& container)
{
    std::string bytes = ReadFile(archive);
    const THeaders own = HeadersOf(bytes, entry), outer = HeadersOf(bytes, container);
    if (own.Local.size() != 1 || own.Central.size() != 1 || outer.Local.size() != 1 || outer.Central.size() != 1)
        throw std::runtime_error("no headers of " + entry + " or " + container + " in " + archive);
    const size_t local = own.Local[0];
    const size_t length = 30 + GetAt(bytes, local + 26, 2) + GetAt(bytes, local + 28, 2) + GetAt(bytes, local + 18, 4);
    const size_t outerLocal = outer.Local[0];
    const size_t data = outerLocal + 30 + GetAt(bytes, outerLocal + 26, 2) + GetAt(bytes, outerLocal + 28, 2);
    const uint64_t size = GetAt(bytes, outerLocal + 18, 4);
    // Method 0 means stored; in a compressed container the copied bytes would spoil its stream.
    if (GetAt(bytes, outerLocal + 8, 2) != 0 || size < length)
        throw std::runtime_error(container + " is not stored or too small to hold " + entry);
    bytes.replace(data, length, bytes, local, length);
    // The container's content changed, so its CRC is taken anew over all its data and put in both
    // headers.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + data), static_cast<uInt>(size));
    PutAt(bytes, outerLocal + 14, crc, 4);
    PutAt(bytes, outer.Central[0] + 16, crc, 4);
    PutAt(bytes, own.Central[0] + 42, data, 4);
    WriteFile(archive, bytes);
}

// Removes everything from the entry's last local header up to the directory, so the entry has to
// be the last one. The central headers are left as they are. With the header at 300 and the
// directory at 420, 120 bytes go and the directory's offset becomes 300.
void CutLastEntry(const std::string& archive, const std::string& entry)
{
    std::string bytes = ReadFile(archive);
    const THeaders headers = HeadersOf(bytes, entry);
    if (headers.Local.empty())
        throw std::runtime_error("no local header of " + entry + " in " + archive);
    const size_t local = headers.Local.back();
    const size_t end = EndOf(bytes);
    const size_t central = GetAt(bytes, end + 16, 4);
    bytes.erase(local, central - local);
    PutAt(bytes, EndOf(bytes) + 16, local, 4);
    WriteFile(archive, bytes);
}

std::string SameCrc(const std::string& forged, const std::string& genuine)
{
    if (forged.size() < 4)
        throw std::runtime_error("too short to take a CRC");
    // CRC-32 runs backwards from the wanted value through the four last
    // bytes, then forwards from what the rest gives to find them.
    uint32_t table[256];
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320 ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    // The 256 table entries all have different top bytes, so a top byte tells which entry was
    // used.
    uint8_t byTop[256];
    for (uint32_t n = 0; n < 256; ++n)
        byTop[table[n] >> 24] = static_cast<uint8_t>(n);
    // crc32 returns the register inverted, so ~ gives back the register itself.
    uint32_t state = ~static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(genuine.data()),
                                                  static_cast<uInt>(genuine.size())));
    uint8_t index[4];
    // A forward step shifts the register right and mixes in one table entry, so the top byte comes
    // from that entry alone. Undoing it leaves the low byte unknown, but in four steps that gap
    // never reaches the top byte being read.
    for (int i = 3; i >= 0; --i) {
        index[i] = byTop[state >> 24];
        state = (state ^ table[index[i]]) << 8;
    }
    std::string result = forged;
    const size_t tail = forged.size() - 4;
    uint32_t running = ~static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(forged.data()),
                                                    static_cast<uInt>(tail)));
    // Picks each byte so that the forward step uses the wanted entry; after four of them the
    // register equals that of the genuine data.
    for (int i = 0; i < 4; ++i) {
        result[tail + static_cast<size_t>(i)] = static_cast<char>((running ^ index[i]) & 0xFF);
        running = (running >> 8) ^ table[index[i]];
    }
    return result;
}

// Every occurrence changes, in the headers and in any data that holds the text. Equal lengths keep
// the offsets valid.
void ReplaceName(const std::string& archive, const std::string& from, const std::string& to)
{
    if (from.size() != to.size())
        throw std::runtime_error("names of different lengths");
    std::string bytes = ReadFile(archive);
    for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1))
        bytes.replace(at, from.size(), to);
    WriteFile(archive, bytes);
}

void WriteSparseZip64(const std::string& archive, const std::string& entry, uint64_t size)
{
    const uint32_t crc = CrcOfZeros(size);
    const uint16_t zip64Version = 45;
    const uint16_t utf8Names = 0x0800;
    std::string sizes; // the zip64 extra field: uncompressed and compressed size
    Put(sizes, 0x0001, 2);
    Put(sizes, 16, 2);
    Put(sizes, size, 8);
    Put(sizes, size, 8);

    std::string local;
    Put(local, 0x04034b50, 4);
    // Version, flags, method, time and date. Method 0 is stored, so both sizes are equal; date
    // 0x21 is 1 January 1980, day 1 plus month 1 times 32.
    for (uint64_t field : {zip64Version, utf8Names, uint16_t{0}, uint16_t{0}, uint16_t{0x21}})
        Put(local, field, 2);
    // Sizes of 0xFFFFFFFF send a reader to the zip64 extra field for the real ones.
    PutDataFields(local, crc, 0xFFFFFFFF, 0xFFFFFFFF, entry.size(), sizes.size());
    local += entry + sizes;

    std::string central;
    Put(central, 0x02014b50, 4);
    for (uint64_t field : {zip64Version, zip64Version, utf8Names, uint16_t{0}, uint16_t{0}, uint16_t{0x21}})
        Put(central, field, 2);
    PutDataFields(central, crc, 0xFFFFFFFF, 0xFFFFFFFF, entry.size(), sizes.size());
    for (int field = 0; field < 3; ++field) // comment length, disk, internal attributes
        Put(central, 0, 2);
    Put(central, 0x20, 4); // the archive attribute, as Windows sets it
    Put(central, 0, 4);    // the local header's offset
    central += entry + sizes;

    const uint64_t centralAt = local.size() + size;
    std::string end;
    Put(end, 0x06064b50, 4);
    // The size of this 56-byte record without its first 12 bytes, the signature and this field.
    Put(end, 44, 8);
    Put(end, zip64Version, 2);
    Put(end, zip64Version, 2);
    Put(end, 0, 4);
    Put(end, 0, 4);
    Put(end, 1, 8);
    Put(end, 1, 8);
    Put(end, central.size(), 8);
    Put(end, centralAt, 8);
    Put(end, 0x07064b50, 4);
    Put(end, 0, 4);
    // The locator gives the start of the zip64 end record, right behind the directory.
    Put(end, centralAt + central.size(), 8);
    Put(end, 1, 4);
    Put(end, 0x06054b50, 4);
    Put(end, 0, 2);
    Put(end, 0, 2);
    Put(end, 1, 2);
    Put(end, 1, 2);
    Put(end, central.size(), 4);
    Put(end, 0xFFFFFFFF, 4);
    Put(end, 0, 2);

    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out << local;
    // Seeking past the end leaves the zero data as a hole.
    out.seekp(static_cast<std::streamoff>(centralAt));
    out << central << end;
    // Flushed here because a write error met in the stream's destructor would go unnoticed.
    if (!out.flush())
        throw std::runtime_error("cannot write " + archive);
}

// Names, flags and extra fields go in as given, so an entry's two headers can carry different
// extras. The directory grows beside the entries in the same loop and is appended once its start
// is known.
void WriteRawZip(const std::string& archive, const std::vector<TRawEntry>& entries)
{
    std::string bytes, central;
    for (const TRawEntry& entry : entries) {
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(entry.Data.data()), static_cast<uInt>(entry.Data.size())));
        const size_t offset = bytes.size();
        Put(bytes, 0x04034b50, 4);
        for (uint64_t field : {uint64_t{20}, uint64_t{entry.Flags}, uint64_t{0}, uint64_t{0}, uint64_t{0x21}})
            Put(bytes, field, 2);
        PutDataFields(bytes, crc, entry.Data.size(), entry.Data.size(), entry.HeaderName.size(),
                      entry.LocalExtra.size());
        bytes += entry.HeaderName + entry.LocalExtra + entry.Data;

        Put(central, 0x02014b50, 4);
        for (uint64_t field : {uint64_t{20}, uint64_t{20}, uint64_t{entry.Flags}, uint64_t{0}, uint64_t{0},
                               uint64_t{0x21}})
            Put(central, field, 2);
        PutDataFields(central, crc, entry.Data.size(), entry.Data.size(), entry.HeaderName.size(),
                      entry.CentralExtra.size());
        for (int field = 0; field < 3; ++field) // comment length, disk, internal attributes
            Put(central, 0, 2);
        Put(central, 0x20, 4); // the archive attribute, as Windows sets it
        Put(central, offset, 4);
        central += entry.HeaderName + entry.CentralExtra;
    }
    const size_t centralAt = bytes.size();
    bytes += central;
    Put(bytes, 0x06054b50, 4);
    Put(bytes, 0, 4); // this disk, the directory's disk
    Put(bytes, entries.size(), 2);
    Put(bytes, entries.size(), 2);
    Put(bytes, central.size(), 4);
    Put(bytes, centralAt, 4);
    Put(bytes, 0, 2);
    WriteFile(archive, bytes);
}

std::string UnicodePathField(const std::string& utf8Name, const std::string& headerName)
{
    std::string field;
    Put(field, 0x7075, 2);
    // One version byte and four CRC bytes come before the name, so an 8-byte name gives 13.
    Put(field, 5 + utf8Name.size(), 2);
    Put(field, 1, 1);
    // Taken over the header's name, so a reader can tell whether the field still belongs to it.
    Put(field, crc32(0, reinterpret_cast<const Bytef*>(headerName.data()), static_cast<uInt>(headerName.size())), 4);
    return field + utf8Name;
}
