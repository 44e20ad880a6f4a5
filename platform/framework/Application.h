#pragma once
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace platform {

class TForm;

constexpr int MB_YESNO = 4;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// The application object: title, command line, message loop, message boxes,
// termination and the one place where a handler's exception is reported
// (Handle, through which the forms, the timers and the program run theirs).
// A Qt application object must exist before it is created.
class TApplication {
public:
    TApplication(int argc, char** argv);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // The task-bar text and the caption of plain message boxes and error boxes.
    std::string Title;
    // Full path of the running executable; a test may put the program in another folder.
    std::string ExeName;
    // The command-line arguments after the program name.
    std::vector<std::string> Params;

    // Index 0 is the executable, 1 the first argument; empty when there is none.
    std::string ParamStr(int index) const;

    // Runs the form's show handler, centres and shows it, then dispatches
    // events until termination is requested. Returns at the end of the program.
    void Run(TForm& mainForm);
    // Runs the show handler, centres and shows the form, without a loop of its own.
    void ShowMainForm(TForm& mainForm);

    // Asks the program to end. A handler that is running is never cut short:
    // the program ends once the outermost handler has returned.
    void Terminate();
    bool Terminated() const { return terminated_; }

    // The one funnel every event handler runs through: an exception that
    // leaves the handler is reported in an error box and goes no further.
    void Handle(const std::function<void()>& handler);
    void ShowException(const std::exception& error);

    // A Yes/No box owned by the main window; returns IDYES or IDNO.
    int MessageBox(const std::string& text, const std::string& caption, int flags);

private:
    TForm* mainForm_ = nullptr;
    int handlerDepth_ = 0;
    bool terminated_ = false;
};

extern TApplication* Application;

// A modal box with the application title as caption and one OK button.
// Without an application, or once termination has been requested, it is not shown.
void ShowMessage(const std::string& text);

// Makes the dispatch hook (Dispatch.h) dispatch Qt's events, so that the
// layers below keep the window alive while they block. A TApplication does it
// when it is created.
void UseQtDispatcher();

} // namespace platform
