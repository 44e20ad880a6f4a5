#include "tests/window/WindowFixture.h"
#include "tests/support/Environment.h"
#include "app/window/PublisherKey.h"
#include "platform/interlock/Event.h"
#include "tests/support/Snapshot.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>

#include <cstdlib>
#include <filesystem>

void WindowFixture::SetUp()
{
    // Tests describe a build without a publisher key unless they set one.
    PublisherKey.clear();
    // The last heartbeat of an updater an earlier test killed would pass for a
    // running game: where the event outlives its users, it is still set.
    platform::TEvent("DravelProject").WaitFor(0);
    SetVariable("KALMOOR_UPDATE_SITE", site.BaseUrl());
    SetVariable("KALMOOR_MIRROR_SITE", site.BaseUrl());
}

void WindowFixture::TearDown()
{
    StopWindow();
    RemoveVariable("KALMOOR_UPDATE_SITE");
    RemoveVariable("KALMOOR_MIRROR_SITE");
}

void WindowFixture::Start(const std::vector<std::string>& args, const std::function<void(TForm1&)>& prepare)
{
    std::vector<std::string> words{"Update"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    application = std::make_unique<platform::TApplication>(static_cast<int>(argv.size()), argv.data());
    application->Title = "Kalmoor - Update";
    application->ExeName = GamePath("Update");
    form = std::make_unique<TForm1>();
    if (prepare)
        prepare(*form);
    application->ShowMainForm(*form);
}

void WindowFixture::StopWindow()
{
    form.reset();
    application.reset();
    AppDir.clear();
    ArchiveStream.reset();
    ReleaseInterlock();
}

std::string WindowFixture::GamePath(const std::string& name) const
{
    return game.Path() + "/" + name;
}

void WindowFixture::WriteGameFile(const std::string& name, const std::string& bytes) const
{
    WriteFile(GamePath(name), bytes);
}

std::string WindowFixture::ReadGameFile(const std::string& name) const { return ReadFile(GamePath(name)); }

std::string WindowFixture::Caption(QWidget* widget) const
{
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text().toStdString();
    if (auto* button = qobject_cast<QPushButton*>(widget))
        return button->text().toStdString();
    return widget->windowTitle().toStdString();
}

// The condition is checked before the clock, so one that already holds succeeds even with a
// timeout of 0.
bool WindowFixture::WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}
