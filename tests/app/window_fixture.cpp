/*
 * Builds the window that each window test drives: a fresh temporary home, an empty library file
 * there when asked for, and test dialogs that write into a log shared with the test. Site hosts
 * left empty are pointed at a loopback port. show waits until the window is both exposed and
 * active. open_message_boxes collects the visible top-level message boxes.
 */
#include "tests/app/window_fixture.h"

#include <QTest>

#include "library/keyword_library.h"

namespace ciku::testing
{

window_under_test::window_under_test(bool with_library, site_hosts hosts,
                                     const preparation& prepare)
{
    // home is set first because both prepare and the window setup receive it.
    home = std::filesystem::path(folder.path().toStdString());
    if (with_library)
        keyword_library::create(library_file(home));
    // prepare runs before the window exists, so answers it queues are ready when the constructor
    // asks its dialogs.
    if (prepare)
        prepare(*dialogs, home);
    // Only empty hosts are replaced; a host the test gave is kept.
    for (auto* host :
         {&hosts.site_a, &hosts.site_a_whois, &hosts.site_b, &hosts.site_c, &hosts.baidu})
        if (host->empty())
            *host = "127.0.0.1:9";
    window_setup setup;
    setup.home = home;
    setup.hosts = std::move(hosts);
    // The dialogs hold the same log as the fixture, so whatever the window asks shows up in
    // window.dialogs.
    setup.dialogs = std::make_unique<test_dialogs>(dialogs);
    window = std::make_unique<main_window>(std::move(setup));
}

bool window_under_test::show()
{
    window->show();
    window->activateWindow();
    // && means the active wait is skipped when the window is never exposed.
    return QTest::qWaitForWindowExposed(window.get()) && QTest::qWaitForWindowActive(window.get());
}

QList<QMessageBox*> open_message_boxes()
{
    QList<QMessageBox*> boxes;
    // Hidden boxes that are still top-level widgets are skipped.
    for (auto* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes << box;
    return boxes;
}

} // namespace ciku::testing
