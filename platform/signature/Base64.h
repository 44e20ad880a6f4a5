#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Standard base64, as minisign writes keys and signatures. Decoding raises
// ESignatureError naming `what` when the text is not base64 to its end.
std::vector<unsigned char> Base64(std::string_view text, const char* what);
std::string ToBase64(const unsigned char* data, size_t count);

} // namespace platform
