#include "app/window/PublisherKey.h"
#include "app/window/Unit1.h"
#include "platform/framework/Application.h"

#include <QApplication>

#include <cstdlib>

// The program as a build with a publisher key makes it, for the tests that
// kill it mid-run: the key is the one the test made, given in
// KALMOOR_TEST_PUBLISHER_KEY.
int main(int argc, char** argv)
{
    if (const char* key = std::getenv("KALMOOR_TEST_PUBLISHER_KEY"))
        PublisherKey = key;
    QApplication qt(argc, argv);
    platform::TApplication application(argc, argv);
    application.Title = "Kalmoor - Update";

    TForm1 form;
    application.Run(form);
    AppDir.clear();
    return 0;
}
