#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A version text is raw bytes, one character each, such as "1030".

// Its first four characters joined by dots: "1030" shows as "1.0.3.0".
std::string DisplayForm(const std::string& versionText);

// The integer conversion of the framework: leading spaces, then a signed
// decimal number or a hexadecimal one after "$", "x", "X", "0x" or "0X";
// nothing may follow; a NUL ends the text; 32-bit signed range only.
std::optional<int32_t> StrToInt(std::string_view text);

// The number a version text compares as. Surrounding blanks, tabs and line
// ends are ignored, so a file saved with a trailing line end still counts.
std::optional<int32_t> VersionNumber(const std::string& versionText);
