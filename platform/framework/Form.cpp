#include "platform/framework/Form.h"
#include "platform/framework/Application.h"

#include <QCloseEvent>

namespace platform {

void TForm::closeEvent(QCloseEvent* event)
{
    // The window stays until the program really ends, after any running handler.
    event->ignore();
    if (Application)
        Application->Terminate();
}

} // namespace platform
