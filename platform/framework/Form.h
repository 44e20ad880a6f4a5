#pragma once
#include <QWidget>

namespace platform {

// A top-level window. Its show handler runs before it first becomes visible,
// and closing it asks the application to end.
class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    virtual void FormShow() {}
    void closeEvent(QCloseEvent* event) override;

    friend class TApplication;
};

} // namespace platform
