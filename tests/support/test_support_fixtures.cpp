#include "tests/support/MessageBoxes.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>

#include <string>
#include <vector>

using namespace testsupport;

TEST(MessageBoxAnswerer, ClicksQueuedAnswerThenDefault)
{
    MessageBoxAnswerer answerer;
    answerer.Answer("No");

    // Owned by a main window, as the program's Yes/No boxes are.
    QWidget mainWindow;
    mainWindow.show();
    QMessageBox question(QMessageBox::NoIcon, "Kalmoor", "Update now?", QMessageBox::NoButton, &mainWindow);
    QPushButton* yes = question.addButton("&Yes", QMessageBox::YesRole);
    QPushButton* no = question.addButton("&No", QMessageBox::NoRole);
    question.setDefaultButton(yes);
    question.exec();
    EXPECT_EQ(question.clickedButton(), no);

    QMessageBox notice(QMessageBox::Critical, "Kalmoor", "Cannot connect.", QMessageBox::Ok);
    EXPECT_EQ(notice.exec(), QMessageBox::Ok);

    struct Expected {
        std::string title, text;
        QMessageBox::Icon icon;
        std::vector<std::string> buttons;
    };
    const std::vector<Expected> expected = {
        {"Kalmoor", "Update now?", QMessageBox::NoIcon, {"Yes", "No"}},
        {"Kalmoor", "Cannot connect.", QMessageBox::Critical, {"OK"}},
    };
    ASSERT_EQ(answerer.Boxes().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const MessageBoxAnswerer::Box& box = answerer.Boxes()[i];
        EXPECT_EQ(box.title, expected[i].title);
        EXPECT_EQ(box.text, expected[i].text);
        EXPECT_EQ(box.icon, expected[i].icon);
        EXPECT_EQ(box.buttons, expected[i].buttons);
    }
}

TEST(MessageBoxAnswerer, ClosesBoxItCannotAnswerAsFailure)
{
    MessageBoxAnswerer answerer(50);
    answerer.Answer("Maybe");
    QMessageBox box(QMessageBox::Question, "Kalmoor", "Retry?", QMessageBox::Yes | QMessageBox::No);
    EXPECT_NONFATAL_FAILURE(box.exec(), "Message box left unanswered: \"Retry?\"");
    EXPECT_EQ(box.clickedButton(), nullptr);
    EXPECT_FALSE(box.isVisible());
}
