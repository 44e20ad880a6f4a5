#include "tests/interlock/EventFixture.h"

#include <cctype>
#include <filesystem>
#include <unistd.h>

namespace testsupport {

std::string EventTest::Name(const std::string& suffix) const
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "kalmoor-test-" + std::to_string(::getpid()) + "-" + test->test_suite_name() + "-" + test->name();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
            c = '_';
    }
    return name + suffix;
}

std::string EventTest::ObjectPath(const std::string& plainName)
{
    return "/dev/shm/kalmoor-event-" + std::to_string(::geteuid()) + "-" + plainName;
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
