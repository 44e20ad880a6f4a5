#pragma once
#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// Gives each test event names of its own (process id and test name) and
// removes the shared memory objects behind them when the test ends (Windows
// removes an event with its last handle).
class EventTest : public ::testing::Test {
protected:
    void TearDown() override;

    // The name of this test's event; suffix is appended as given.
    std::string Name(const std::string& suffix = "") const;
    // Whether an event of that name exists now.
    static bool EventExists(const std::string& name);
#ifndef _WIN32
    // Where the object for a name of plain characters lives.
    static std::string ObjectPath(const std::string& plainName);
#endif
};

} // namespace testsupport
