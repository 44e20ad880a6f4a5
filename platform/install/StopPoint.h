#pragma once

namespace platform {

// For the kill tests: when KALMOOR_TEST_STOP_AT names this point, the process
// kills itself here, as a crash or a power cut would end it. Unset, it does nothing.
void StopPoint(const char* name);

} // namespace platform
