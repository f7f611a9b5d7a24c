// ciku: the desktop window.
#include <QApplication>

#include "app/main_window.h"
#include "net/web_client.h"

int main(int argc, char** argv)
{
    ciku::web_global_init(); // before any thread starts
    QApplication application(argc, argv);
    ciku::install_qt_translations();
    ciku::main_window window(ciku::window_setup::from_environment());
    QObject::connect(&window, &ciku::main_window::closed, &application, &QApplication::quit,
                     Qt::QueuedConnection);
    window.show();
    return application.exec();
}
