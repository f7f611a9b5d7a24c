// ciku: the desktop window.
#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/main_window.h"
#include "app/toolbar_icons.h"
#include "library/keyword_library.h"
#include "net/web_client.h"
#include "run/settings.h"

namespace
{

// --version and --help answer without a display; the empty text for anything else.
const char* answer_without_window(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0)
            return "ciku " CIKU_VERSION "\n";
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return "usage: ciku [--version | --help] [Qt options]\n"
                   "The keyword collector's window; ciku-cli runs the same runs headless.\n";
    }
    return "";
}

// An installed program's home (~/.local/share/ciku) is made on first start with an empty
// library in it (unless the library lives elsewhere); why not, when it cannot be.
std::string ready_home()
{
    const ciku::home_location home = ciku::locate_home();
    if (home.kind != ciku::home_kind::user_data)
        return {};
    const char* library = std::getenv("CIKU_LIBRARY");
    return ciku::make_home(home.path, !(library && *library));
}

} // namespace

int main(int argc, char** argv)
{
    if (const char* answer = answer_without_window(argc, argv); *answer) {
        std::fputs(answer, stdout);
        return 0;
    }
    ciku::web_global_init(); // before any thread starts
    QApplication application(argc, argv);
    QApplication::setWindowIcon(ciku::program_icon());
    QGuiApplication::setDesktopFileName(QStringLiteral(CIKU_APP_ID));
    ciku::install_qt_translations();
    if (const std::string why = ready_home(); !why.empty())
        QMessageBox::warning(nullptr, QStringLiteral("提示"),
                             QStringLiteral("无法建立程序目录：\n") + QString::fromStdString(why));
    ciku::main_window window(ciku::window_setup::from_environment());
    QObject::connect(&window, &ciku::main_window::closed, &application, &QApplication::quit,
                     Qt::QueuedConnection);
    window.show();
    return application.exec();
}
