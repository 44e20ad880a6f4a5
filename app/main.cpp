#include "app/window/Unit1.h"
#include "platform/framework/Application.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv)
{
    QApplication qt(argc, argv);
    qt.setWindowIcon(QIcon(":/kalmoor/Update.png"));
    platform::TApplication application(argc, argv);
    application.Title = "Kalmoor - Update";

    TForm1 form;
    application.Run(form);
    AppDir.clear();
    return 0;
}
