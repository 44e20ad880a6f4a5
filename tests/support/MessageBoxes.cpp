/*
 * A repeating timer looks through the visible top-level message boxes, even while a modal one runs
 * its own event loop. A box seen for the first time goes to Meet(), which records it and clicks a
 * button. One already in open_ is only timed, then reported and closed once it is overdue. An
 * answer must be queued before its box is met.
 */
#include "tests/support/MessageBoxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace testsupport {

namespace {

// "&Yes" reads "Yes"; "&&" stands for one "&".
std::string WithoutMnemonic(const QString& text)
{
    std::string plain;
    const std::string raw = text.toStdString();
    for (size_t i = 0; i < raw.size(); ++i) {
        // Skipping the mark and taking what follows turns "A && &B" into "A & B"; a lone "&" at
        // the very end stays.
        if (raw[i] == '&' && i + 1 < raw.size())
            ++i;
        plain += raw[i];
    }
    return plain;
}

} // namespace

MessageBoxAnswerer::MessageBoxAnswerer(int timeoutMs) : timeoutMs_(timeoutMs)
{
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(10);
}

void MessageBoxAnswerer::Answer(const std::string& button)
{
    answers_.push_back(button);
}

void MessageBoxAnswerer::Poll()
{
    // Boxes that were answered and closed, or destroyed, are done with.
    std::erase_if(open_, [](const Open& open) { return !open.box || !open.box->isVisible(); });

    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (!box || !box->isVisible())
            continue;
        const auto known = std::find_if(open_.begin(), open_.end(), [box](const Open& open) { return open.box == box; });
        if (known == open_.end()) {
            Meet(box);
        } else if (known->since.elapsed() > timeoutMs_) {
            ADD_FAILURE() << "Message box left unanswered: \"" << box->text().toStdString() << "\"";
            box->done(QMessageBox::Cancel);
        }
    }
}

void MessageBoxAnswerer::Meet(QMessageBox* box)
{
    Box seen{box->windowTitle().toStdString(), box->text().toStdString(), box->icon(), {}};
    for (const QAbstractButton* button : box->buttons())
        seen.buttons.push_back(WithoutMnemonic(button->text()));
    boxes_.push_back(seen);
    // Entered before the click, so a poll from an event loop that the click starts does not meet
    // the box again.
    open_.push_back({box, {}});
    open_.back().since.start();

    QAbstractButton* choice = box->defaultButton();
    if (!choice && !box->buttons().isEmpty())
        choice = box->buttons().front();
    if (!answers_.empty()) {
        const std::string wanted = answers_.front();
        // Used up even when no button matches, so later answers keep to their own boxes.
        answers_.pop_front();
        const auto named = std::find(seen.buttons.begin(), seen.buttons.end(), wanted);
        // No such button: leave the box open for the timeout to report.
        choice = named == seen.buttons.end() ? nullptr : box->buttons().at(named - seen.buttons.begin());
    }
    if (choice)
        choice->click();
}

} // namespace testsupport
