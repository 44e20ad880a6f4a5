#include "platform/manifest/Bytes.h"

#include <cstring>

namespace platform {

void TByteWriter::Unsigned(uint64_t value, int count)
{
    for (int i = 0; i < count; ++i)
        bytes_ += static_cast<char>((value >> (8 * i)) & 0xff);
}

uint64_t TByteReader::Unsigned(int count)
{
    if (Left() < static_cast<size_t>(count))
        Fail("it ends early");
    uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value |= uint64_t(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
    at_ += count;
    return value;
}

TSha256 TByteReader::Digest()
{
    TSha256 digest;
    const std::string_view bytes = Text(digest.size());
    std::memcpy(digest.data(), bytes.data(), digest.size());
    return digest;
}

std::string_view TByteReader::Text(size_t count)
{
    if (Left() < count)
        Fail("it ends early");
    const std::string_view text = bytes_.substr(at_, count);
    at_ += count;
    return text;
}

void TByteReader::Fail(const std::string& fault) const
{
    throw EManifestError(std::string("The update's ") + what_ + " cannot be read: " + fault);
}

} // namespace platform
