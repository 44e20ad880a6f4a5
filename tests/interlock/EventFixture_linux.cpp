#include "tests/interlock/EventFixture.h"

#include <filesystem>
#include <unistd.h>

namespace testsupport {

std::string EventTest::ObjectPath(const std::string& plainName)
{
    return "/dev/shm/kalmoor-event-" + std::to_string(::geteuid()) + "-" + plainName;
}

bool EventTest::EventExists(const std::string& name)
{
    return std::filesystem::exists(ObjectPath(name));
}

void EventTest::TearDown()
{
    // Odd suffixes are escaped after the plain part, so the prefix finds them too.
    const std::string prefix = std::filesystem::path(ObjectPath(Name())).filename();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
        if (entry.path().filename().string().starts_with(prefix))
            std::filesystem::remove(entry.path(), error);
    }
}

} // namespace testsupport
