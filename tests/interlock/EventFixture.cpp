/*
 * Derives event names from the process id and the running test, so separate test processes do not
 * collide.
 */
#include "tests/interlock/EventFixture.h"

#include <cctype>
#include <unistd.h>

namespace testsupport {

std::string EventTest::Name(const std::string& suffix) const
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "kalmoor-test-" + std::to_string(::getpid()) + "-" + test->test_suite_name() + "-" + test->name();
    for (char& c : name) {
        // The slash in a suite name such as Rows/EventSets becomes an underscore.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
            c = '_';
    }
    return name + suffix;
}

} // namespace testsupport
