#pragma once
#include "platform/zip/ZipError.h"

#include <string>

namespace platform {

// A piece of an update fetched or reused by its manifest did not check out
// (or was not there): nothing has changed, and the whole archive can still
// be installed instead.
class EPieceMismatch : public EZipError {
public:
    using EZipError::EZipError;
};

// Raises EPieceMismatch: entry "name" and what did not check out.
[[noreturn]] void ThrowPieceMismatch(const std::string& name, const std::string& what);

} // namespace platform
