/*
 * Decompresses one entry piece by piece while keeping the size and CRC of what comes out. The
 * constructor picks at most one decoder by method, and Feed in the header calls Step, which passes
 * the work to that decoder. The three step functions share one contract: move `data` and `count`
 * past the input used, leave the output at the start of buffer_, and return false for bad data.
 * Stored bytes go through CountStored instead.
 */
#include "platform/zip/EntryData.h"
#include "platform/framework/ShownPath.h"
#include "platform/zip/Inflate64.h"
#include "platform/zip/ZipError.h"

#include <bzlib.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <new>
#include <zip.h>

namespace platform {

struct TEntryData::State {
    inflate_state inflate;
};

// Ties libbz2's start and end to one object. It cannot be copied, as libbz2 keeps a pointer back
// to the stream it was started with.
struct TEntryData::Bzip2 {
    Bzip2()
    {
        if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
            throw std::bad_alloc();
    }
    ~Bzip2() { BZ2_bzDecompressEnd(&stream); }
    Bzip2(const Bzip2&) = delete;
    Bzip2& operator=(const Bzip2&) = delete;
    bz_stream stream{};
};

namespace {
constexpr size_t BufferSize = 256 * 1024;
// zlib's Z_DATA_ERROR, which libzip words for invalid deflate data.
constexpr int ZlibDataError = -3;
}

void ThrowDataFault(const std::string& name, TDataFault fault)
{
    int code = ZIP_ER_INCONS, zlibCode = 0;
    switch (fault) {
    case TDataFault::Encrypted: code = ZIP_ER_NOPASSWD; break;
    case TDataFault::Method: code = ZIP_ER_COMPNOTSUPP; break;
    case TDataFault::Unread: code = ZIP_ER_EOF; break;
    case TDataFault::Deflate: code = ZIP_ER_ZLIB, zlibCode = ZlibDataError; break;
    case TDataFault::Invalid: code = ZIP_ER_COMPRESSED_DATA; break;
    case TDataFault::Crc: code = ZIP_ER_CRC; break;
    case TDataFault::Size: code = ZIP_ER_INCONS; break;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_error_set(&error, code, zlibCode);
    // Copied before zip_error_fini, because the text belongs to the error object.
    const std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw EZipError("entry \"" + ShownName(name) + "\": " + message);
}

// Start from 0 and pass each result on: "ab" and then "c" give the same value as "abc" at once.
uint32_t Crc32(uint32_t crc, const char* data, size_t count)
{
    return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(data), count);
}

// A method without a branch here leaves the three decoders empty, and Feed then treats the data as
// stored, so ask Supported() first.
TEntryData::TEntryData(unsigned method) : buffer_(BufferSize)
{
    if (method == 8) {
        state_ = std::make_unique<State>();
        isal_inflate_init(&state_->inflate);
        // The CRC of the output, as zip and gzip both define it.
        state_->inflate.crc_flag = ISAL_GZIP_NO_HDR;
    } else if (method == 9) {
        wide_ = std::make_unique<TInflate64>();
    } else if (method == 12) {
        bzip2_ = std::make_unique<Bzip2>();
    }
}

// Defined here because the decoders' types are complete only in this file, and unique_ptr needs
// that to delete them.
TEntryData::~TEntryData() = default;

void TEntryData::CountStored(const char* data, size_t count)
{
    crc_ = Crc32(crc_, data, count);
    size_ += count;
}

bool TEntryData::Step(const char*& data, size_t& count, size_t& produced)
{
    if (wide_)
        return StepWide(data, count, produced);
    if (bzip2_)
        return StepBzip2(data, count, produced);
    inflate_state& state = state_->inflate;
    // After the last block any further input is an error. Without input this succeeds and leaves
    // `produced` at Feed's 0, which ends its draining loop.
    if (state.block_state == ISAL_BLOCK_FINISH)
        return count == 0;
    // isa-l counts input in 32 bits. Of a piece of 5368709120 bytes it is offered 4294967295, and
    // Feed's loop brings the rest in later calls.
    const size_t taken = count < UINT32_MAX ? count : UINT32_MAX;
    state.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(data));
    state.avail_in = static_cast<uint32_t>(taken);
    state.next_out = reinterpret_cast<uint8_t*>(buffer_.data());
    state.avail_out = static_cast<uint32_t>(buffer_.size());
    if (isal_inflate(&state) != ISAL_DECOMP_OK)
        return false;
    const size_t used = taken - state.avail_in;
    data += used;
    count -= used;
    produced = buffer_.size() - state.avail_out;
    size_ += produced;
    // Assigned, not continued: isa-l keeps the CRC of the whole output itself, while the other two
    // decoders need Crc32 after each step.
    crc_ = state.crc;
    // Input that yields nothing is either past the last block or going nowhere.
    return !(count > 0 && used == 0 && produced == 0);
}

bool TEntryData::StepWide(const char*& data, size_t& count, size_t& produced)
{
    if (ended_)
        return count == 0;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(data);
    size_t left = count;
    const TInflate64::TStatus status =
        wide_->Inflate(in, left, reinterpret_cast<uint8_t*>(buffer_.data()), buffer_.size(), produced);
    if (status == TInflate64::TStatus::Damaged)
        return false;
    ended_ = status == TInflate64::TStatus::End;
    const size_t used = count - left;
    data += used;
    count = left;
    size_ += produced;
    crc_ = Crc32(crc_, buffer_.data(), produced);
    return !(count > 0 && used == 0 && produced == 0);
}

bool TEntryData::StepBzip2(const char*& data, size_t& count, size_t& produced)
{
    // libbz2 must not be called again once it has reported the stream's end, so the flag answers
    // from then on; a second stream behind the first is refused as extra input.
    if (ended_)
        return count == 0;
    bz_stream& stream = bzip2_->stream;
    const size_t taken = count < UINT32_MAX ? count : UINT32_MAX;
    stream.next_in = const_cast<char*>(data);
    stream.avail_in = static_cast<unsigned>(taken);
    stream.next_out = buffer_.data();
    stream.avail_out = static_cast<unsigned>(buffer_.size());
    const int status = BZ2_bzDecompress(&stream);
    if (status != BZ_OK && status != BZ_STREAM_END)
        return false;
    ended_ = status == BZ_STREAM_END;
    const size_t used = taken - stream.avail_in;
    data += used;
    count -= used;
    produced = buffer_.size() - stream.avail_out;
    size_ += produced;
    crc_ = Crc32(crc_, buffer_.data(), produced);
    return !(count > 0 && used == 0 && produced == 0);
}

// Feed can succeed on a compressed stream that was cut short, so ask this after the last piece.
// Stored data has no end mark and is done at any length; only Size() can show that some is
// missing.
bool TEntryData::Done() const
{
    if (wide_ || bzip2_)
        return ended_;
    return !state_ || state_->inflate.block_state == ISAL_BLOCK_FINISH;
}

} // namespace platform
