#include "tests/interlock/EventFixture.h"
#include "platform/framework/WinText.h"

#include <windows.h>

namespace testsupport {

bool EventTest::EventExists(const std::string& name)
{
    const HANDLE event = ::OpenEventW(SYNCHRONIZE, FALSE, platform::Widen(name).c_str());
    if (!event)
        return false;
    ::CloseHandle(event);
    return true;
}

// Windows removes an event with its last handle.
void EventTest::TearDown() {}

} // namespace testsupport
