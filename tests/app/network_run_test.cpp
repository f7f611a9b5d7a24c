// Runs that fetch, driven by clicks against the loopback fixture server: what a run leaves in
// the list, the labels, the controls and the library, and closing the window while a run waits
// on the network.
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTableView>
#include <QTest>
#include <QToolBar>

#include <atomic>
#include <future>

#include "app/list_view.h"
#include "app/qt_text.h"
#include "app/status_bar.h"
#include "library/keyword_library.h"
#include "tests/app/window_fixture.h"
#include "tests/collect/site_pages.h"
#include "tests/support/fixture_server.h"

using namespace ciku;
using namespace ciku::testing;

namespace
{

struct site_a_row {
    std::string keyword, position, volume, pc, mobile, indexed, link, title;
};

// One row of site A's result table, in UTF-8, its lines joined by CR LF as the site sends it.
std::string table_row(int number, const site_a_row& row)
{
    const std::string lines[] = {
        "<td>" + std::to_string(number) + "</td>",
        "<td class=\"blue t_l word\">",
        "<a rel=\"nofollow\" target=\"_blank\" href=\"http://x.example/\">" + row.keyword + "</a>",
        "<td class=\"blue\" align=\"center\"><span class=\"pos\">" + row.position + "</span></td>",
        "<td align=\"right\">",
        "<a target=\"_blank\" class=\"zhishu\" href=\"http://x.example/\">" + row.volume + "</a>",
        "</td>",
        "<td align=\"right\">" + row.pc + "</td>",
        "<td align=\"right\">" + row.mobile + "</td>",
        "<td align=\"right\">",
        "<a rel=\"nofollow\" target=\"_blank\" href=\"http://x.example/\">" + row.indexed + "</a>",
        "</td>",
        "<td class=\"blue t_l\">",
        "</a>",
        "<a name=\"baiduLink\" rel=\"nofollow\" target=\"_blank\" href=\"" + row.link + "\">" +
            row.title + "</td>"};
    std::string text;
    for (const auto& line : lines)
        text += (text.empty() ? "" : "\r\n") + line;
    return "<tr>\r\n" + text + "\r\n</tr>";
}

} // namespace

class network_run_test : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { install_qt_translations(); }
    void init() { fixture_server::shared().reset(); }
    void cleanup() { QTRY_VERIFY(open_message_boxes().isEmpty()); }

    void site_a_run_by_clicks();
    void baidu_run_by_clicks();
    void a_stopped_run_resumed_by_clicks();
    void a_run_stopped_in_its_pause();
    void close_while_a_run_waits_on_the_network_data();
    void close_while_a_run_waits_on_the_network();
};

void network_run_test::site_a_run_by_clicks()
{
    auto& server = fixture_server::shared();
    const site_a_row rows[] = {
        {"手机", "1", "5400", "3200", "2200", "1250000", server.url("/link?1"),
         "<span style=\"color:#090\">手机</span>报价"},
        {"电脑", "2", "1800", "900", "900", "860000", server.url("/link?2"), "电脑参数"}};
    std::string page = "<html><body><p>共 <span class=\"red\"> 2</span> 条</p><table>\r\n";
    for (int i = 0; i < 2; ++i)
        page += table_row(i + 1, rows[i]) + "\r\n";
    page += "</table></body></html>";
    server.on("/link?1", fixture_response::redirect("http://real.example/a.htm"));
    server.on("/link?2", fixture_response::redirect("http://real.example/b.htm"));

    // The count page and result page 1 have the same address. The count page is held until
    // the test has seen the inputs locked (a failing test breaks the promise, which frees it).
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = gate->get_future().share();
    std::atomic<int> count_requests{0};
    server.on("/baidu/example.com/1/position/", [&, opened](const fixture_request&) {
        if (count_requests++ == 0)
            opened.wait_for(std::chrono::seconds(20));
        return fixture_response::ok(page, "text/html; charset=utf-8");
    });

    site_hosts hosts;
    hosts.site_a = server.host();
    window_under_test window(true, hosts);
    QVERIFY(window.show());
    QSignalSpy finished(window.window.get(), &main_window::rank_word_run_finished);
    auto* domain_box = window.find<QLineEdit>("编辑框_域名");
    auto* collect = window.find<QPushButton>("按钮_采集");
    window->tool_bar()->actions()[1]->trigger();
    domain_box->setText(QStringLiteral("example.com"));
    QTest::mouseClick(collect, Qt::LeftButton);

    // The event loop serves the run's first calls meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(server.request_count() >= 1, 20000);
    QVERIFY(!collect->isEnabled());
    QVERIFY(!domain_box->isEnabled());
    gate->set_value();
    QVERIFY(finished.wait(20000));

    auto* list = window->list(list_id::rank_words)->model();
    const char* headings[] = {"序号",   "关键字", "排名",     "搜索量",  "PC端",
                              "移动端", "收录量", "真实链接", "网页标题"};
    QCOMPARE(list->columnCount(), 9);
    for (int c = 0; c < 9; ++c)
        QCOMPARE(to_qstring(list->heading(c)), QString::fromUtf8(headings[c]));
    const char* expected[2][9] = {{"1", "手机", "1", "5400", "3200", "2200", "1250000",
                                   "http://real.example/a.htm", "手机报价"},
                                  {"2", "电脑", "2", "1800", "900", "900", "860000",
                                   "http://real.example/b.htm", "电脑参数"}};
    QCOMPARE(list->rowCount(), 2);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 9; ++c)
            QCOMPARE(to_qstring(list->cell(r, c)), QString::fromUtf8(expected[r][c]));
    // The status bar under the guide tells the run's end with its rows and reasons.
    QCOMPARE(window->bar()->text(), QStringLiteral("关键词采集：完成：2 条，原因 0 条"));
    // A stop of a run that did not end on its own reads 已停止 with what it had.
    run_progress working;
    working.domain = 1;
    working.domains = 2;
    working.page = 2;
    working.pages = 3;
    working.rows = 30;
    working.reasons = 1;
    working.reason = to_gbk(QStringLiteral("HTTP 500, 0 bytes"));
    window->bar()->show_progress(status_bar::run_kind::rank_words, working);
    QCOMPARE(window->bar()->text(),
             QStringLiteral(
                 "关键词采集：域名 1/2  第 2/3 页  已采集 30 条  最近原因：HTTP 500, 0 bytes"));
    window->bar()->show_stopped(status_bar::run_kind::rank_words);
    QCOMPARE(window->bar()->text(),
             QStringLiteral("关键词采集：已停止：30 条，原因 1 条  最近原因：HTTP 500, 0 bytes"));

    QCOMPARE(window.find<QLabel>("标签_提示")->text(), QStringLiteral("晴岚网：词条2页码1"));
    QCOMPARE(window.find<QLabel>("标签_进度")->text(), QStringLiteral("100%"));
    QVERIFY(collect->isEnabled());
    QVERIFY(domain_box->isEnabled());
    QCOMPARE(window->domains().size(), size_t(0));
    QCOMPARE(window->library().count_library_rows(), int64_t(2));
}

// Stopped while it waits for its first page, the run is offered for resuming; 继续上次采集
// collects it to its end, and the library holds its rows once.
void network_run_test::a_stopped_run_resumed_by_clicks()
{
    auto& server = fixture_server::shared();
    std::string page =
        "<html><body><p>共 <span class=\"red\"> 1</span> 条</p><table>\r\n" +
        table_row(1, {"手机", "3", "5400", "3200", "2200", "9", "http://r.example/", "手机报价"}) +
        "\r\n</table></body></html>";
    std::atomic<int> requests{0};
    server.on("/baidu/example.com/1/position/", [&](const fixture_request&) {
        if (requests++ == 0) {
            fixture_response hang;
            hang.hang = true;
            return hang;
        }
        return fixture_response::ok(page, "text/html; charset=utf-8");
    });

    site_hosts hosts;
    hosts.site_a = server.host();
    window_under_test window(true, hosts);
    QVERIFY(window.show());
    QSignalSpy finished(window.window.get(), &main_window::rank_word_run_finished);
    auto* resume = window.find<QPushButton>("按钮_继续上次采集");
    QVERIFY(!resume->isEnabled());
    window->tool_bar()->actions()[1]->trigger();
    window.find<QLineEdit>("编辑框_域名")->setText(QStringLiteral("example.com"));
    QTest::mouseClick(window.find<QPushButton>("按钮_采集"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(server.request_count() >= 1, 20000);
    QTest::mouseClick(window.find<QPushButton>("按钮_停止采集"), Qt::LeftButton);
    QVERIFY(finished.wait(20000));
    QVERIFY(resume->isEnabled());
    QCOMPARE(window->library().count_library_rows(), int64_t(0));

    QTest::mouseClick(resume, Qt::LeftButton);
    QVERIFY(finished.wait(20000));
    QCOMPARE(window->list(list_id::rank_words)->model()->rowCount(), 1);
    QCOMPARE(window->library().count_library_rows(), int64_t(1));
    QVERIFY(!resume->isEnabled());
}

// Site B, stopped in its pause after the first of three pages: the status bar has told the
// pause and then tells the stop with the rows and reasons the run had, and the list's columns
// are fitted to their cells as after a finished run.
void network_run_test::a_run_stopped_in_its_pause()
{
    auto& server = fixture_server::shared();
    const std::string count = "/baidusort.aspx?host=example.com&sortType=0";
    const std::string page_1 = "/baidusort.aspx?host=example.com&st=0&c=&sortType=0&page=1";
    server.on(count, fixture_response::ok(site_b_count_page("60"), "text/html; charset=gbk"));
    server.on(page_1,
              fixture_response::ok(
                  site_b_result_page({{"手机报价大全", "1", "98765432109", "", "", "1250000",
                                       "/link/1", "手机报价大全_最新手机报价"},
                                      {"手机", "2", "5400", "", "", "860000", "/link/2", "手机"}}),
                  "text/html; charset=gbk"));
    server.on("/link/1", fixture_response::redirect(
                             "http://www.a-rather-long-shop-name.example.com/baojia/2024/03/"));
    // The second row's link answers without a Location: the row stays, with a reason.

    site_hosts hosts;
    hosts.site_b = server.host();
    window_under_test window(true, hosts);
    QVERIFY(window.show());
    QSignalSpy finished(window.window.get(), &main_window::rank_word_run_finished);
    window->tool_bar()->actions()[1]->trigger();
    window.find<QRadioButton>("单选框_站长工具")->setChecked(true);
    window.find<QLineEdit>("编辑框_域名")->setText(QStringLiteral("example.com"));
    QTest::mouseClick(window.find<QPushButton>("按钮_采集"), Qt::LeftButton);

    // The pause after page 1 (2 to 7 seconds) is shown as it happens.
    QTRY_VERIFY_WITH_TIMEOUT(window->bar()->text().contains(QStringLiteral("等待")), 20000);
    QVERIFY2(window->bar()->text().startsWith(
                 QStringLiteral("关键词采集：域名 1/1  第 1/3 页  已采集 2 条  等待 ")),
             qPrintable(window->bar()->text()));
    QTest::mouseClick(window.find<QPushButton>("按钮_停止采集"), Qt::LeftButton);
    QCOMPARE(
        window->bar()->text(),
        QStringLiteral("关键词采集：已停止：2 条，原因 1 条  最近原因：no Location, HTTP 404"));
    QVERIFY(finished.wait(20000));
    QCOMPARE(
        window->bar()->text(),
        QStringLiteral("关键词采集：已停止：2 条，原因 1 条  最近原因：no Location, HTTP 404"));

    // No cell is cut: each column holds its widest text with the cell's margins around it.
    auto* view = window->list(list_id::rank_words);
    auto* list = view->model();
    QCOMPARE(list->rowCount(), 2);
    QCOMPARE(to_qstring(list->cell(0, 3)), QStringLiteral("98765432109"));
    QCOMPARE(to_qstring(list->cell(0, 5)),
             QStringLiteral("http://www.a-rather-long-shop-name.example.com/baojia/2024/03/"));
    QTableView* table = view->table();
    const QFontMetrics metrics(table->font());
    const int margins =
        2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1);
    for (int c = 0; c < list->columnCount(); ++c)
        for (int r = 0; r < list->rowCount(); ++r) {
            const QString cell = to_qstring(list->cell(r, c));
            QVERIFY2(table->horizontalHeader()->sectionSize(c) >=
                         metrics.horizontalAdvance(cell) + margins,
                     qPrintable(QStringLiteral("column %1 cuts %2").arg(c).arg(cell)));
        }
    QCOMPARE(server.request_count(), size_t(4)); // count, page 1, two links: no page 2
}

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

void network_run_test::close_while_a_run_waits_on_the_network_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("button");
    QTest::newRow("site A") << QStringLiteral("编辑框_域名") << QStringLiteral("按钮_采集");
    QTest::newRow("Baidu") << QStringLiteral("编辑框_百度采集关键词")
                           << QStringLiteral("按钮_采集百度");
}

void network_run_test::close_while_a_run_waits_on_the_network()
{
    QFETCH(QString, box);
    QFETCH(QString, button);
    auto& server = fixture_server::shared();
    fixture_response silent;
    silent.hang = true;
    server.on_default(silent);

    site_hosts hosts;
    hosts.site_a = server.host();
    hosts.baidu = server.host();
    window_under_test window(true, hosts);
    QVERIFY(window.show());
    window->findChild<QLineEdit*>(box)->setText(QStringLiteral("slow.example"));
    window->findChild<QPushButton*>(button)->click();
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
