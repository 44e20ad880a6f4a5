#pragma once
#include "platform/framework/Errors.h"

namespace platform {

// An archive that cannot be read, or holds what cannot be installed.
class EZipError : public EPlatformError {
public:
    using EPlatformError::EPlatformError;
};

} // namespace platform
