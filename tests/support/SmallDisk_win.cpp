/*
 * Makes no disk on Windows: Path() stays empty and Reason() says why.
 */
#include "tests/support/SmallDisk.h"

namespace testsupport {

TSmallDisk::TSmallDisk(const std::string&)
    : reason_("Windows lets no test mount a small disk of its own")
{
}

TSmallDisk::~TSmallDisk() = default;

} // namespace testsupport
