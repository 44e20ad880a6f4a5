#pragma once
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <string>
#include <vector>

namespace testsupport {

// Answers the program's real modal message boxes from inside a test. It polls
// on the GUI thread, so it runs in the box's own nested event loop; each box
// it finds is recorded and the button named by the next queued answer is
// clicked ("&" ignored). With no answer queued it clicks the default button.
// A box still open after the timeout, e.g. because no button matched, is a
// test failure and gets closed, so a test never hangs on one.
class MessageBoxAnswerer {
public:
    struct Box {
        std::string title, text;
        QMessageBox::Icon icon;
        std::vector<std::string> buttons; // their texts without "&"
    };

    explicit MessageBoxAnswerer(int timeoutMs = 5000);
    MessageBoxAnswerer(const MessageBoxAnswerer&) = delete;
    MessageBoxAnswerer& operator=(const MessageBoxAnswerer&) = delete;

    // Queues the button text for the next box that appears.
    void Answer(const std::string& button);
    // Every box seen so far, in order of appearance.
    const std::vector<Box>& Boxes() const { return boxes_; }

private:
    struct Open {
        QPointer<QMessageBox> box;
        QElapsedTimer since;
    };

    void Poll();
    void Meet(QMessageBox* box);

    int timeoutMs_;
    QTimer timer_;
    std::deque<std::string> answers_;
    std::vector<Box> boxes_;
    std::vector<Open> open_;
};

} // namespace testsupport
