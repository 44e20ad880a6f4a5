/*
 * Converts between standard base64 text and bytes through libsodium, refusing text that does not
 * decode right to its end.
 */
#include "platform/signature/Base64.h"

#include "platform/signature/Signature.h"

#include <sodium.h>

namespace platform {

std::vector<unsigned char> Base64(std::string_view text, const char* what)
{
    // Room for each four characters' three bytes plus one spare group: 56 characters get 45 bytes,
    // though a 42-byte key fills only 42.
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        throw ESignatureError(std::string(what) + " is not valid base64");
    bytes.resize(length);
    return bytes;
}

std::string ToBase64(const unsigned char* data, size_t count)
{
    // The macro counts the terminating NUL: 74 bytes need 101 here, 100 once it is cut.
    std::string text(sodium_base64_ENCODED_LEN(count, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), data, count, sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1); // the terminating NUL
    return text;
}

} // namespace platform
