/*
 * Gives zip failures their own type, still caught as EPlatformError.
 */
#pragma once
#include "platform/framework/Errors.h"

namespace platform {

class EZipError : public EPlatformError {
public:
    using EPlatformError::EPlatformError;
};

} // namespace platform
