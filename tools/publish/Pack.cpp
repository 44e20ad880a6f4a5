/*
 * Packs a list of files into one zip archive and builds the manifest entries and chunk lists that
 * describe it. Files are read in order and cut into pieces, which collect in a batch; a full batch
 * is deflated on several threads and then written by one thread in the original order. The writer
 * sends out each entry's header before its sizes are known and rewrites it once they are. The
 * central directory follows the last entry, and the chunk lists are made from the sizes and hashes
 * gathered on the way.
 */
#include "tools/publish/Pack.h"

#include "platform/framework/FileStream.h"
#include "platform/manifest/Chunker.h"
#include "platform/zip/Deflate.h"
#include "platform/zip/EntryData.h"
#include "platform/zip/ZipError.h"

#include <algorithm>
#include <atomic>
#include <thread>

using namespace platform;

namespace {

// Counts plain bytes. The batch is flushed after the piece that reaches this amount, so that piece
// still belongs to it.
constexpr size_t kBatchBytes = 64 << 20;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint16_t kZipVersion = 20;
constexpr uint16_t kUtf8Flag = 1 << 11;
// 1980-01-01 00:00, the first time zip can hold: the same bytes every time.
constexpr uint16_t kDosDate = (1 << 5) | 1;
constexpr uint64_t kZip32Limit = 0xffffffff;

// Appends the low `count` bytes of the value, lowest first: 0x04034b50 in 4 bytes becomes 50 4b 03
// 04. Higher bytes are dropped silently, so a caller has to make sure that the value fits.
void Put(std::string& out, uint64_t value, int count)
{
    for (int i = 0; i < count; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// Bit 11 says that the name is UTF-8. It is set just for names with a byte of 0x80 or more, since
// ASCII reads the same either way. The cast matters where char is signed: there 0xc3 would be
// negative and never reach 0x80.
uint16_t Flags(const std::string& name)
{
    return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })
               ? kUtf8Flag
               : 0;
}

// Takes 30 bytes plus the name, whatever the sizes and CRC are. End relies on this when it writes
// the header a second time over the first.
std::string LocalHeader(const TManifestEntry& entry)
{
    std::string out;
    Put(out, kLocalSignature, 4);
    Put(out, kZipVersion, 2);
    Put(out, Flags(entry.Name), 2);
    Put(out, entry.Method, 2);
    Put(out, 0, 2);
    Put(out, kDosDate, 2);
    Put(out, entry.Crc, 4);
    Put(out, entry.CompressedSize, 4);
    Put(out, entry.Size, 4);
    Put(out, entry.Name.size(), 2);
    Put(out, 0, 2);
    return out + entry.Name;
}

// Repeats the local header's fields and adds the offset of that header, 46 bytes plus the name in
// all. The entry must be finished first, because its CRC, sizes and method are final only after
// End.
std::string CentralHeader(const TManifestEntry& entry)
{
    std::string out;
    Put(out, kCentralSignature, 4);
    Put(out, kZipVersion, 2); // made by: MS-DOS, version 2.0
    Put(out, kZipVersion, 2);
    Put(out, Flags(entry.Name), 2);
    Put(out, entry.Method, 2);
    Put(out, 0, 2);
    Put(out, kDosDate, 2);
    Put(out, entry.Crc, 4);
    Put(out, entry.CompressedSize, 4);
    Put(out, entry.Size, 4);
    Put(out, entry.Name.size(), 2);
    Put(out, 0, 6); // extra field, comment, disk
    Put(out, 0, 6); // internal and external attributes
    Put(out, entry.RecordOffset, 4);
    return out + entry.Name;
}

// A piece of an entry to deflate: a chunk, or a small entry whole.
struct TPiece {
    size_t File = 0;
    std::string Data;
    // Ends the entry. The deflated pieces of an entry are joined into a single deflate stream, so
    // only this one may close it.
    bool Last = false;
    std::string Deflated;
    // Of the plain data, not of the deflated bytes.
    TSha256 Sha256{};
};

// Each thread draws the next index from a shared counter, so a piece is touched by one thread only
// and needs no lock. Results stay in their piece, which keeps the order for writing whichever
// thread finishes first.
void DeflateAll(std::vector<TPiece>& pieces, bool chunkHashes)
{
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i = next++; i < pieces.size(); i = next++) {
            TPiece& piece = pieces[i];
            piece.Deflated = DeflatePiece(piece.Data.data(), piece.Data.size(), piece.Last);
            if (chunkHashes)
                piece.Sha256 = Sha256Of(piece.Data.data(), piece.Data.size());
        }
    };
    std::vector<std::thread> threads;
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    // Starts at 1 because the calling thread works too: 8 cores and 3 pieces give 2 more threads.
    // An empty batch starts none, and a core count reported as 0 is taken as 1.
    for (unsigned t = 1; t < std::min<size_t>(count, pieces.size()); ++t)
        threads.emplace_back(work);
    work();
    for (std::thread& thread : threads)
        thread.join();
}

// Writes one entry at a time: Begin, then Data for each piece, then End, and Directory once after
// the last entry. The running CRC and SHA-256 belong to the entry that is open, so entries cannot
// be interleaved.
class TArchiveWriter {
public:
    explicit TArchiveWriter(const std::string& fileName) : file_(fileName, TFileMode::fmCreate) {}

    // Writes a header whose CRC and sizes are still to come, to hold the place. Data adds to the
    // entry's sizes, so they have to be zero at this point.
    void Begin(TManifestEntry& entry, bool chunked)
    {
        entry.RecordOffset = static_cast<uint64_t>(file_.Position());
        entry.Method = 8;
        entry.Chunked = chunked;
        const std::string header = LocalHeader(entry);
        entry.HeaderLength = static_cast<uint32_t>(header.size());
        file_.Write(header.data(), header.size());
        crc_ = 0;
    }
    // The entry's next bytes, `plain` as read and `stored` as they go into the archive.
    void Data(TManifestEntry& entry, const std::string& plain, const std::string& stored)
    {
        // CRC and SHA-256 cover the plain bytes, whichever way the entry is stored.
        crc_ = Crc32(crc_, plain.data(), plain.size());
        sha_.Update(plain.data(), plain.size());
        entry.Size += plain.size();
        entry.CompressedSize += stored.size();
        file_.Write(stored.data(), stored.size());
        if (static_cast<uint64_t>(file_.Position()) > kZip32Limit)
            throw EZipError("The archive would pass 4 GiB, which needs Zip64; it is not written");
    }
    // Only fixed-width fields have changed, so the new header covers the old one exactly. The
    // position then goes back to the end, where the next entry starts. Begin resets only the CRC;
    // the next entry's hash relies on Finish leaving the hash ready to start again.
    void End(TManifestEntry& entry)
    {
        entry.Crc = crc_;
        entry.Sha256 = sha_.Finish();
        // The header again, now with the sizes and CRC.
        const int64_t end = file_.Position();
        const std::string header = LocalHeader(entry);
        file_.Seek(static_cast<int64_t>(entry.RecordOffset));
        file_.Write(header.data(), header.size());
        file_.Seek(end);
    }
    void Directory(const std::vector<TManifestEntry>& entries)
    {
        const uint64_t start = static_cast<uint64_t>(file_.Position());
        std::string out;
        for (const TManifestEntry& entry : entries)
            out += CentralHeader(entry);
        // Zip keeps the count 0xffff as the sign of a Zip64 archive, so 65534 entries are the most
        // that fit.
        if (entries.size() >= 0xffff || start + out.size() > kZip32Limit)
            throw EZipError("The archive would need Zip64 (65535 files or 4 GiB); it is not written");
        Put(out, kEndSignature, 4);
        Put(out, 0, 4);
        Put(out, entries.size(), 2);
        Put(out, entries.size(), 2);
        // The directory's size without the 12 bytes of the end record already appended: signature
        // 4, disk numbers 4, two counts 4. One entry with a 10-byte name makes 68 - 12 = 56.
        Put(out, out.size() - 12, 4);
        Put(out, start, 4);
        Put(out, 0, 2);
        file_.Write(out.data(), out.size());
    }
    uint64_t Length() const { return static_cast<uint64_t>(file_.Position()); }

private:
    TFileStream file_;
    uint32_t crc_ = 0;
    TSha256Hash sha_;
};

} // namespace

TPacked PackArchive(const std::vector<TSourceFile>& files, const std::string& archive)
{
    // Entry i describes file i throughout; PlainDeflatedSize relies on the same pairing later.
    TPacked packed;
    std::vector<TManifestEntry>& entries = packed.Manifest.Entries;
    entries.resize(files.size());
    for (size_t i = 0; i < files.size(); ++i)
        entries[i].Name = files[i].Name;
    TArchiveWriter writer(archive);
    std::vector<std::vector<TChunk>> chunks(files.size());

    // Files in order; the pieces of a batch deflated at once, then written in order.
    std::vector<TPiece> batch;
    size_t batchBytes = 0;
    const auto flush = [&] {
        DeflateAll(batch, true);
        for (TPiece& piece : batch) {
            TManifestEntry& entry = entries[piece.File];
            const bool chunked = files[piece.File].Size >= kChunkedEntrySize;
            if (chunked) {
                // Size is still zero only before the entry's first chunk. Later chunks, perhaps
                // from another batch, continue the entry that is open.
                if (entry.Size == 0)
                    writer.Begin(entry, true);
                writer.Data(entry, piece.Data, piece.Deflated);
                chunks[piece.File].push_back({static_cast<uint32_t>(piece.Data.size()),
                                              static_cast<uint32_t>(piece.Deflated.size()), piece.Sha256});
            } else {
                writer.Begin(entry, false);
                // Stored where deflate would not make it smaller, as zip does.
                if (piece.Deflated.size() >= piece.Data.size()) {
                    // Set after Begin has already written method 8; the header that End writes
                    // again carries the 0. An empty file ends up here, as does one whose deflated
                    // size equals its plain size.
                    entry.Method = 0;
                    writer.Data(entry, piece.Data, piece.Data);
                } else {
                    writer.Data(entry, piece.Data, piece.Deflated);
                }
            }
            if (piece.Last)
                writer.End(entry);
        }
        batch.clear();
        batchBytes = 0;
    };
    const auto add = [&](size_t file, std::string data, bool last) {
        batchBytes += data.size();
        batch.push_back({file, std::move(data), last, {}, {}});
        if (batchBytes >= kBatchBytes)
            flush();
    };

    for (size_t i = 0; i < files.size(); ++i) {
        const TSourceFile& source = files[i];
        if (source.FromText) {
            add(i, source.Text, true);
            continue;
        }
        TFileStream in(source.Path, TFileMode::fmOpenRead);
        // The size was noted when the folder was listed, and whether the entry is chunked hangs on
        // it, so a file that has grown or shrunk since then is refused.
        if (static_cast<uint64_t>(in.Size()) != source.Size)
            throw EFileError("The file changed while it was packed: " + source.Path);
        if (source.Size < kChunkedEntrySize) {
            std::string data(source.Size, '\0');
            // A short read shrinks the string, which the comparison below then notices.
            data.resize(in.Read(data.data(), data.size()));
            if (data.size() != source.Size)
                throw EFileError("The file changed while it was packed: " + source.Path);
            add(i, std::move(data), true);
            continue;
        }
        // Chunks cut from a window that always holds a whole chunk, or the file's end.
        std::string window;
        uint64_t read = 0;
        for (;;) {
            while (window.size() < kMaxChunk && read < source.Size) {
                std::string block(std::min<uint64_t>(4 << 20, source.Size - read), '\0');
                const size_t got = in.Read(block.data(), block.size());
                if (got != block.size())
                    throw EFileError("The file changed while it was packed: " + source.Path);
                read += got;
                window += block;
            }
            size_t at = 0;
            // Before the file's end, a chunk is cut only with kMaxChunk bytes in sight. Otherwise
            // its length could depend on where a read block happened to stop, and not on the
            // content alone.
            while (window.size() - at >= kMaxChunk || (read == source.Size && at < window.size())) {
                const size_t length =
                    ChunkLength(reinterpret_cast<const unsigned char*>(window.data()) + at, window.size() - at);
                // True just once per file: the read that reaches the end always leaves bytes in
                // the window, and the chunk that uses them up is the last.
                const bool last = read == source.Size && at + length == window.size();
                add(i, window.substr(at, length), last);
                at += length;
            }
            window.erase(0, at);
            if (read == source.Size && window.empty())
                break;
        }
    }
    // Writes the pieces that never filled a batch. The directory needs every entry finished, so
    // this comes first.
    flush();
    writer.Directory(entries);
    packed.Manifest.ArchiveLength = writer.Length();

    for (size_t i = 0; i < files.size(); ++i) {
        if (!entries[i].Chunked)
            continue;
        const TChunkList list = MakeChunkList(chunks[i]);
        std::string bytes = WriteChunkList(list);
        entries[i].ChunkListLength = bytes.size();
        entries[i].ChunkListSha256 = Sha256Of(bytes.data(), bytes.size());
        // The head is the start of the list's bytes, with its own length and hash, so it can be
        // fetched and checked before the rest.
        entries[i].ChunkListHeadLength = static_cast<uint32_t>(list.Head.Length());
        entries[i].ChunkListHeadSha256 = Sha256Of(bytes.data(), list.Head.Length());
        // Filed by hash, so files with identical lists share one. The bytes are moved away here,
        // after both hashes have been taken.
        packed.ChunkLists[entries[i].ChunkListSha256] = std::move(bytes);
    }
    return packed;
}
