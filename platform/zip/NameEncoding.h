#pragma once
#include <cstdint>
#include <string>

namespace platform {

// An entry name as the zip format defines it, in UTF-8: the Info-ZIP Unicode
// Path extra field (0x7075) when it is valid and made for this very header
// name (its CRC-32 matches), else the header name itself when flag bit 11
// marks it as UTF-8, or when it is ASCII, else the name read as code page 437.
// What libzip reports for the central directory, so that a local header can
// be compared with it in the same form.
std::string DecodedEntryName(const std::string& headerName, uint16_t flags, const std::string& extraFields);

} // namespace platform
