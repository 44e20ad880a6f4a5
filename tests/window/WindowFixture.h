#pragma once
#include "app/window/Unit1.h"
#include "platform/framework/Application.h"
#include "tests/support/Files.h"
#include "tests/support/MessageBoxes.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The real update window in a temporary game folder, talking to a test site.
class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Brings up the application and the window as the program does, up to
    // the window being shown. `prepare` may adjust the window before it shows.
    void Start(const std::vector<std::string>& args = {}, const std::function<void(TForm1&)>& prepare = {});
    void StopWindow();

    std::string GamePath(const std::string& name) const;
    void WriteGameFile(const std::string& name, const std::string& bytes) const;
    std::string ReadGameFile(const std::string& name) const;
    std::string Caption(QWidget* widget) const;

    // Processes events until the condition holds or the time is up.
    static bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);

    TScratchFolder game{"kalmoor-game"};
    testsupport::TestServer site;
    testsupport::MessageBoxAnswerer boxes;
    std::unique_ptr<platform::TApplication> application;
    std::unique_ptr<TForm1> form;
};
