// The window over a team library on a PostgreSQL server (CIKU_LIBRARY): it counts, filters and
// exports the server's rows as it does the home's file, and a server it cannot use is said in
// a box. The server is the private one of tests/support.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <string>

#include "app/list_model.h"
#include "app/list_view.h"
#include "app/qt_text.h"
#include "app/status_bar.h"
#include "library/keyword_library.h"
#include "library/sql_text.h"
#include "tests/app/window_fixture.h"
#include "tests/support/postgres_server.h"
#include "text/charset.h"

namespace ciku::testing
{

class team_library_test : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { install_qt_translations(); }
    void cleanup() { ::unsetenv("CIKU_LIBRARY"); }
    void counts_filters_and_exports_the_servers_rows();
    void a_server_it_cannot_use_is_said_in_a_box();
};

// Each run gets a fresh database on the shared server, so only the three rows stored here exist
// when the window counts and filters them.
void team_library_test::counts_filters_and_exports_the_servers_rows()
{
    auto& server = postgres_server::shared();
    // QVERIFY2 prints the server's own error when it is not running, so a failure here names the
    // reason rather than only the condition.
    QVERIFY2(server.running(), server.error().c_str());
    const std::string uri = server.fresh_database();
    // An empty address means no database could be made; the server's error then says why.
    QVERIFY2(!uri.empty(), server.error().c_str());
    std::string error;
    // create_on_server makes the library's tables in the new database. The rows are stored through
    // a separate library that closes at the end of the block, before the window opens its own
    // connection.
    QVERIFY2(keyword_library::create_on_server(uri, error), error.c_str());
    {
        keyword_library library;
        QVERIFY(library.open_server(uri));
        // Two of the three keywords contain 手机, so the count below expects 3 and the filter
        // expects 2.
        for (const char* keyword : {"手机壳", "苹果手机", "电脑"}) {
            rank_word_row row;
            // Keywords are stored as GBK text, as the rows of the home file are.
            row.keyword = utf8_to_gbk_text(keyword);
            row.rank = "1";
            row.search_volume = "2";
            row.indexed_pages = "3";
            QVERIFY(library.run_sql(insert_without_device_volumes(row)));
        }
    }
    ::setenv("CIKU_LIBRARY", uri.c_str(), 1);

    // No home file is asked for or made: the library is the server's.
    window_under_test window(false);
    // window_under_test(false) makes no data.mdb, yet with CIKU_LIBRARY set no box appears and the
    // library opens from the server alone.
    QVERIFY(window.dialogs->messages.empty());
    QVERIFY(window->library().is_open());
    QVERIFY(!std::filesystem::exists(library_file(window.home)));
    QVERIFY(window.show());
    // The third tool bar button counts the library, so the label reads the server's three rows.
    window->on_toolbar_click(2);
    QCOMPARE(window.find<QLabel>("标签_数据库容量")->text(), QStringLiteral("数据库共有3条数据"));

    // The spy is made before the click so that a finish emitted during the run is caught by wait.
    QSignalSpy filtered(window.window.get(), &main_window::filter_finished);
    window.find<QLineEdit>("编辑框_筛选关键词")->setText(QStringLiteral("手机"));
    QTest::mouseClick(window.find<QPushButton>("按钮_筛选"), Qt::LeftButton);
    QVERIFY(filtered.wait());
    QCOMPARE(window->list(list_id::library)->model()->rowCount(), 2);
    QCOMPARE(window->bar()->notice(), QStringLiteral("筛选出2条"));

    const QString path = window.folder.filePath(QStringLiteral("team.csv"));
    window.dialogs->answers << path;
    QSignalSpy exported(window.window.get(), &main_window::export_finished);
    window->export_list_of(list_id::library);
    // The export can finish before the spy is read, so a signal already counted passes without
    // waiting.
    QVERIFY(exported.count() > 0 || exported.wait());
    std::ifstream file(path.toStdString(), std::ios::binary);
    std::string line;
    int lines = 0;
    bool found_keyword = false;
    // std::getline splits on '\n', so each CRLF line counts once.
    while (std::getline(file, line)) {
        ++lines;
        found_keyword = found_keyword || line.find("苹果手机") != line.npos;
    }
    QCOMPARE(lines, 3); // the heading and the two rows, in UTF-8
    QVERIFY(found_keyword);
}

void team_library_test::a_server_it_cannot_use_is_said_in_a_box()
{
    // A socket folder where no server listens.
    QTemporaryDir nowhere;
    // The host part is a socket folder in which no server listens, so connecting fails.
    const std::string uri =
        "postgresql:///ciku?host=" + nowhere.path().toStdString() + "&user=ciku";
    ::setenv("CIKU_LIBRARY", uri.c_str(), 1);
    window_under_test window(false);
    // Exactly one box is shown, during construction, before the window is shown.
    QCOMPARE(window.dialogs->messages.size(), size_t(1));
    QVERIFY(
        window.dialogs->messages[0].first.startsWith(QStringLiteral("无法使用关键词库服务器：")));
    // The prefix 无法使用关键词库服务器： is 12 characters, so a length above 12 proves that the server's
    // reason follows it.
    QVERIFY2(window.dialogs->messages[0].first.size() > 12, "the server's reason follows");
    QCOMPARE(window.dialogs->messages[0].second, QStringLiteral("提示"));
    // No second button was offered: the box only informs.
    QVERIFY(window.dialogs->offers.empty());
    QVERIFY(!window->library().is_open());
    // A failing server does not make the window fall back to creating the home file.
    QVERIFY(!std::filesystem::exists(library_file(window.home)));
}

} // namespace ciku::testing

QTEST_MAIN(ciku::testing::team_library_test)
#include "team_library_test.moc"
