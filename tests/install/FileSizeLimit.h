#pragma once
#include <sys/resource.h>

// Makes every write past the limit fail with EFBIG ("File too large"), the way
// a full or quota-bound disk refuses data, and restores the old limit after.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes);
    ~TFileSizeLimit();
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};
