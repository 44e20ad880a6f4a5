/*
 * Runs the program's main form on Qt's event loop and decides when that loop may end. Handlers go
 * through Handle, which counts how deeply they are nested and turns exceptions into message boxes.
 * Terminate only sets a flag while a handler runs, and the outermost Handle then quits the loop.
 * The QApplication must exist before a TApplication is built, since the constructor asks Qt for
 * the program's path.
 */
#include "platform/framework/Application.h"
#include "platform/framework/Dispatch.h"
#include "platform/framework/Form.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace platform {

TApplication* Application = nullptr;

namespace {

QString Text(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The framework's own wording: a message that ends in a letter, digit or
// similar gets a full stop.
std::string ErrorBoxText(std::string message)
{
    // The cast makes UTF-8 bytes compare as 128 and above, so a message ending in an accented
    // letter gets its stop too. "Disk full" becomes "Disk full.", while "Done!" stays, as '!'
    // sorts below '.'.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        message += '.';
    return message;
}

} // namespace

TApplication::TApplication(int argc, char** argv)
{
    ExeName = QCoreApplication::applicationFilePath().toStdString();
    for (int i = 1; i < argc; ++i)
        Params.emplace_back(argv[i]);
    // We end the program ourselves, only when no handler is running.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    UseQtDispatcher();
    Application = this;
}

TApplication::~TApplication()
{
    // A newer instance may have taken over the pointer, and its registration must survive.
    if (Application == this)
        Application = nullptr;
}

std::string TApplication::ParamStr(int index) const
{
    if (index == 0)
        return ExeName;
    // Parameters count from 1, so an index equal to the size is valid: with two of them, 2 gives
    // the last and 3 gives an empty string.
    if (index < 0 || static_cast<size_t>(index) > Params.size())
        return {};
    return Params[static_cast<size_t>(index) - 1];
}

void TApplication::ShowMainForm(TForm& mainForm)
{
    mainForm_ = &mainForm;
    // Runs before the centring so that a size set by the handler is taken into account.
    Handle([&] { mainForm.FormShow(); });
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = mainForm.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        mainForm.move(frame.topLeft());
    }
    mainForm.show();
}

void TApplication::Run(TForm& mainForm)
{
    // The show handler runs inside the loop, like every other handler.
    QMetaObject::invokeMethod(qApp, [this, &mainForm] { ShowMainForm(mainForm); }, Qt::QueuedConnection);
    // Qt ignores a quit made before exec, so an earlier Terminate has to be honoured here.
    if (!terminated_)
        QApplication::exec();
}

void TApplication::Terminate()
{
    terminated_ = true;
    if (handlerDepth_ == 0)
        QCoreApplication::quit();
}

void TApplication::Handle(const std::function<void()>& handler)
{
    ++handlerDepth_;
    try {
        handler();
    } catch (const std::exception& error) {
        ShowException(error);
    } catch (...) {
        ShowException(std::runtime_error("Unknown error"));
    }
    // An error box is shown before this decrement, so a Terminate during it still waits for the
    // handler to unwind.
    if (--handlerDepth_ == 0 && terminated_)
        QCoreApplication::quit();
}

void TApplication::ShowException(const std::exception& error)
{
    QMessageBox box(QMessageBox::Critical, Text(Title), Text(ErrorBoxText(error.what())), QMessageBox::Ok);
    box.exec();
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, int flags)
{
    (void)flags; // the program only ever asks Yes/No
    QMessageBox box(QMessageBox::NoIcon, Text(caption), Text(text), QMessageBox::NoButton, mainForm_);
    QPushButton* yes = box.addButton(QObject::tr("&Yes"), QMessageBox::YesRole);
    box.addButton(QObject::tr("&No"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.exec();
    // Closing the box without choosing Yes counts as No.
    return box.clickedButton() == yes ? IDYES : IDNO;
}

void ShowMessage(const std::string& text)
{
    if (!Application || Application->Terminated())
        return;
    QMessageBox box(QMessageBox::NoIcon, Text(Application->Title), Text(text), QMessageBox::Ok);
    box.exec();
}

void UseQtDispatcher()
{
    SetDispatcher([](bool userInput) {
        // Without user input, clicks and keys stay queued for a later call while other events are
        // handled.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(userInput ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    });
}

} // namespace platform
