#include "platform/framework/Application.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

// Test binaries run without a display, also while CTest lists their tests
// during the build.
int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qt(argc, argv);
    platform::UseQtDispatcher();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
