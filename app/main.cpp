#include "app/window/Unit1.h"
#include "platform/framework/Application.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication qt(argc, argv);
    platform::TApplication application(argc, argv);
    application.Title = "Kalmoor - Update";

    TForm1 form;
    Form1 = &form;
    application.Run(form);
    Form1 = nullptr;
    AppDir.clear();
    return 0;
}
