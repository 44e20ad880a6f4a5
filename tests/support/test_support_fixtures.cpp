/*
 * Checks the helper that answers message boxes while exec() blocks the test in its own event loop,
 * which is why answers are queued beforehand. One test covers a queued answer, the default button
 * and the record of boxes; the other covers a box that has no matching button.
 */
#include "tests/support/MessageBoxes.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>

#include <string>
#include <tuple>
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
    // The default is deliberately not the queued answer, so a click on "No" can only come from the
    // queue. "No" finds the button labelled "&No", and the record leaves the ampersand out too.
    question.setDefaultButton(yes);
    question.exec();
    EXPECT_EQ(question.clickedButton(), no);

    // The queue is empty by now, so this box gets its default button.
    QMessageBox notice(QMessageBox::Critical, "Kalmoor", "Cannot connect.", QMessageBox::Ok);
    EXPECT_EQ(notice.exec(), QMessageBox::Ok);

    // Every box recorded, compared whole, so that one wrong field shows with all the others.
    using TSeen = std::tuple<std::string, std::string, QMessageBox::Icon, std::vector<std::string>>;
    std::vector<TSeen> seen;
    for (const MessageBoxAnswerer::Box& box : answerer.Boxes())
        seen.emplace_back(box.title, box.text, box.icon, box.buttons);
    EXPECT_EQ(seen, (std::vector<TSeen>{{"Kalmoor", "Update now?", QMessageBox::NoIcon, {"Yes", "No"}},
                                        {"Kalmoor", "Cannot connect.", QMessageBox::Critical, {"OK"}}}));
}

TEST(MessageBoxAnswerer, ClosesBoxItCannotAnswerAsFailure)
{
    MessageBoxAnswerer answerer(50);
    answerer.Answer("Maybe");
    QMessageBox box(QMessageBox::Question, "Kalmoor", "Retry?", QMessageBox::Yes | QMessageBox::No);
    // The failure is expected: the macro catches it and passes only if exactly one non-fatal
    // failure with this text occurs.
    EXPECT_NONFATAL_FAILURE(box.exec(), "Message box left unanswered: \"Retry?\"");
    EXPECT_EQ(box.clickedButton(), nullptr);
    EXPECT_FALSE(box.isVisible());
}
