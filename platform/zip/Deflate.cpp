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
    const int status = deflate(&stream, last ? Z_FINISH : Z_FULL_FLUSH);
    if ((last ? status != Z_STREAM_END : status != Z_OK) || stream.avail_in != 0)
        throw EZipError("The deflater failed");
    out.resize(out.size() - stream.avail_out);
    return out;
}

uint32_t Crc32(uint32_t crc, const char* data, size_t count)
{
    while (count > 0) {
        const uInt piece = count > (1u << 30) ? (1u << 30) : static_cast<uInt>(count);
        crc = static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(data), piece));
        data += piece;
        count -= piece;
    }
    return crc;
}

} // namespace platform
