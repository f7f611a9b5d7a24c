// Runs that fetch, driven by clicks against the loopback fixture server: what a run leaves in
// the list, the labels, the controls and the library, and closing the window while a run waits
// on the network.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>

#include "app/list_view.h"
#include "app/qt_text.h"
#include "library/keyword_library.h"
#include "tests/app/window_fixture.h"
#include "tests/support/fixture_server.h"

using namespace ciku;
using namespace ciku::testing;

class network_run_test : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { install_qt_translations(); }
    void init() { fixture_server::shared().reset(); }
    void cleanup() { QTRY_VERIFY(open_message_boxes().isEmpty()); }

    void baidu_run_by_clicks();
    void close_while_a_run_waits_on_the_network();
};

void network_run_test::baidu_run_by_clicks()
{
    auto& server = fixture_server::shared();
    const std::string result =
        "<div class=\"result c-container\" id=\"1\"><h3 class=\"t\"><a data-click=\"x\"\r\n"
        "href = \"" +
        server.url("/link?1") +
        "\" target=\"_blank\"><em>SEO</em>工具</a></h3>"
        "<div class=\"c-abstract\">...</div><div class=\"f13\"><span class=\"g\">"
        "www.Example.com/seo/&nbsp;2024-03-18&nbsp;</span></div></div>";
    server.on("/s?wd=%61%62&rn=10&pn=0",
              fixture_response::ok("<html><body>" + result + "</body></html>",
                                   "text/html; charset=utf-8"));
    server.on("/link?1", fixture_response::redirect("http://www.example.com/seo/"));

    site_hosts hosts;
    hosts.baidu = server.host();
    window_under_test window(true, hosts);
    QVERIFY(window.show());
    QSignalSpy finished(window.window.get(), &main_window::baidu_run_finished);
    auto* keyword_box = window.find<QLineEdit>("编辑框_百度采集关键词");
    keyword_box->setText(QStringLiteral("ab"));
    QTest::mouseClick(window.find<QPushButton>("按钮_采集百度"), Qt::LeftButton);
    QVERIFY(finished.wait(20000));

    auto* list = window->list(list_id::baidu)->model();
    QCOMPARE(list->columnCount(), 7);
    QCOMPARE(list->rowCount(), 1);
    const char* expected[7] = {
        "1", "ab", "www.example.com", "1", "2024-03-18", "SEO工具", "http://www.example.com/seo/"};
    for (int c = 0; c < 7; ++c)
        QCOMPARE(to_qstring(list->cell(0, c)), QString::fromUtf8(expected[c]));
    QVERIFY(keyword_box->isEnabled());
    QVERIFY(window.find<QPushButton>("按钮_采集百度")->isEnabled());
    // Seven result pages, every one asked for.
    QCOMPARE(server.requests().size(), size_t(8));
}

void network_run_test::close_while_a_run_waits_on_the_network()
{
    auto& server = fixture_server::shared();
    fixture_response silent;
    silent.hang = true;
    server.on_default(silent);

    site_hosts hosts;
    hosts.baidu = server.host();
    window_under_test window(true, hosts);
    QVERIFY(window.show());
    window.find<QLineEdit>("编辑框_百度采集关键词")->setText(QStringLiteral("ab"));
    window.find<QPushButton>("按钮_采集百度")->click();
    // The event loop serves the run's first calls meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(server.request_count() >= 1, 20000);

    // The run is inside a fetch that will never be answered: closing stops it, and destroying
    // the window joins a worker that the stop has already freed.
    QSignalSpy closed(window.window.get(), &main_window::closed);
    QVERIFY(window->close());
    QCOMPARE(closed.size(), 1);
    window.window.reset();
}

QTEST_MAIN(network_run_test)
#include "network_run_test.moc"
