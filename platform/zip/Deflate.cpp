/*
 * Deflates in two ways with the same settings, so that their sizes can be compared. DeflatePiece
 * makes a fresh stream for each call and returns its bytes; TDeflatedSize keeps one stream across
 * Update calls, throws the output away and adds up its length. Finish ends that stream, so it
 * comes after the last Update.
 */
#include "platform/zip/Deflate.h"

#include "platform/zip/ZipError.h"

#include <zlib.h>

#include <memory>

namespace platform {

std::string DeflatePiece(const char* data, size_t count, bool last)
{
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw EZipError("The deflater could not start");
    const std::unique_ptr<z_stream, int (*)(z_stream*)> owner(&stream, deflateEnd);
    // The bound of a whole stream, plus the flush's empty stored block.
    std::string out(deflateBound(&stream, static_cast<uLong>(count)) + 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = static_cast<uInt>(count);
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // The output has room for everything, so one call must take all the input; any other outcome
    // counts as a failure.
    const int status = deflate(&stream, last ? Z_FINISH : Z_FULL_FLUSH);
    if ((last ? status != Z_STREAM_END : status != Z_OK) || stream.avail_in != 0)
        throw EZipError("The deflater failed");
    out.resize(out.size() - stream.avail_out);
    return out;
}

struct TDeflatedSize::State {
    z_stream Stream{};
};

TDeflatedSize::TDeflatedSize() : state_(std::make_unique<State>())
{
    if (deflateInit2(&state_->Stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw EZipError("The deflater could not start");
}

TDeflatedSize::~TDeflatedSize() { deflateEnd(&state_->Stream); }

void TDeflatedSize::Run(int flush)
{
    char out[1 << 16];
    int status = Z_OK;
    // A full buffer may mean more output is waiting, so the loop goes on until one is left partly
    // empty, and when finishing also until the stream's end. Each pass overwrites the last.
    do {
        state_->Stream.next_out = reinterpret_cast<Bytef*>(out);
        state_->Stream.avail_out = sizeof out;
        status = deflate(&state_->Stream, flush);
        if (status == Z_STREAM_ERROR)
            throw EZipError("The deflater failed");
        output_ += sizeof out - state_->Stream.avail_out;
    } while (state_->Stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
}

void TDeflatedSize::Update(const char* data, size_t count)
{
    size_ += count;
    state_->Stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    state_->Stream.avail_in = static_cast<uInt>(count);
    Run(Z_NO_FLUSH);
}

uint64_t TDeflatedSize::Finish()
{
    Run(Z_FINISH);
    // With 1000 bytes in and 1005 out the answer is 1000; with nothing fed it is 0, though even an
    // empty stream takes some bytes.
    return output_ < size_ ? output_ : size_;
}

} // namespace platform
