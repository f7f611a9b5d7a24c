// The window in daily use: Enter in the collect boxes, what an import, an export and a filter
// say in the status bar, the missing library made on the spot, a run told that its rows are not
// stored, and an address that no browser could open. Driven by clicks and keys.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>

#include <fstream>

#include "app/list_view.h"
#include "app/qt_text.h"
#include "app/status_bar.h"
#include "app/tab_control.h"
#include "library/keyword_library.h"
#include "run/reasons.h"
#include "tests/app/window_fixture.h"
#include "text/charset.h"

using namespace ciku;
using namespace ciku::testing;

namespace
{

// Returns the box only when exactly one is open. QTRY_VERIFY(single_open_box()) therefore keeps
// waiting while none, or two, are open.
QMessageBox* single_open_box()
{
    auto boxes = open_message_boxes();
    return boxes.size() == 1 ? boxes.front() : nullptr;
}

// The whole file as bytes. A missing file gives an empty string, because a failed ifstream yields
// an empty range.
std::string read_text(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

class daily_use_test : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { install_qt_translations(); }
    // Each test must leave no message box open; QTRY_VERIFY gives boxes that close later time to
    // go.
    void cleanup() { QTRY_VERIFY(open_message_boxes().isEmpty()); }

    void enter_in_a_collect_box_clicks_its_button_data();
    void enter_in_a_collect_box_clicks_its_button();
    void import_says_what_it_queued();
    void export_shows_the_saved_path_and_opens_its_folder();
    void filter_says_how_many_rows_it_found();
    void missing_library_is_made_on_request();
    void missing_library_left_alone_makes_no_file();
    void run_without_a_library_says_its_rows_are_not_stored();
    void an_address_no_browser_opened_stays_in_view();
};

void daily_use_test::enter_in_a_collect_box_clicks_its_button_data()
{
    // Per row: the tab index, the edit box and its collect and stop buttons (by objectName), and
    // the message the run shows for an empty box.
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("collect");
    QTest::addColumn<QString>("stop");
    QTest::addColumn<QString>("message");
    QTest::newRow("domain box") << 1 << QStringLiteral("编辑框_域名") << QStringLiteral("按钮_采集")
                                << QStringLiteral("按钮_停止采集") << QStringLiteral("请输入域名");
    QTest::newRow("keyword box") << 0 << QStringLiteral("编辑框_百度采集关键词")
                                 << QStringLiteral("按钮_采集百度")
                                 << QStringLiteral("按钮_停止采集百度")
                                 << QStringLiteral("请输入关键词");
}

void daily_use_test::enter_in_a_collect_box_clicks_its_button()
{
    QFETCH(int, page);
    QFETCH(QString, box);
    QFETCH(QString, collect);
    QFETCH(QString, stop);
    QFETCH(QString, message);
    window_under_test window;
    QVERIFY(window.show());
    // Makes the page holding the box current, so the box is visible and can take focus and the
    // key.
    window->tabs()->set_current_index(page);
    auto* edit = window->findChild<QLineEdit*>(box);
    auto* button = window->findChild<QPushButton*>(collect);
    edit->clear();
    edit->setFocus();

    // Enter runs what the button runs: with the box empty, the run asks for its text.
    QTest::keyClick(edit, Qt::Key_Return);
    QTRY_VERIFY(single_open_box());
    QCOMPARE(single_open_box()->text(), message);
    // The stop click ends the run that is waiting in its message; the test then waits for the box
    // to close and the collect button to be enabled again.
    QTest::mouseClick(window->findChild<QPushButton*>(stop), Qt::LeftButton);
    QTRY_VERIFY(open_message_boxes().isEmpty());
    QTRY_VERIFY(button->isEnabled());

    // While the button cannot be clicked, Enter does nothing either.
    button->setEnabled(false);
    QTest::keyClick(edit, Qt::Key_Return);
    // Waits 300 ms and expects no box at all.
    QVERIFY(!QTest::qWaitFor([] { return !open_message_boxes().isEmpty(); }, 300));
}

void daily_use_test::import_says_what_it_queued()
{
    window_under_test window;
    QVERIFY(window.show());
    window->tabs()->set_current_index(1);
    // Sixty distinct domains with CRLF line ends, then d0 and d1 again. With x.com already queued,
    // that gives 60 new domains and 61 in all.
    const QString path = window.folder.filePath(QStringLiteral("domains.txt"));
    {
        std::ofstream out(path.toStdString(), std::ios::binary);
        for (int i = 0; i < 60; ++i)
            out << "d" << i << ".com\r\n";
        out << "d0.com\r\nd1.com\r\n";
    }
    window->domains().append("x.com");
    window.dialogs->answers << path;
    QTest::mouseClick(window.find<QPushButton>("按钮_导入域名"), Qt::LeftButton);

    QCOMPARE(window->bar()->notice(), QStringLiteral("已导入60个域名（去重后），队列共61个"));
    QCOMPARE(window->bar()->text(), window->bar()->notice());
    const QStringList tip =
        window.find<QPushButton>("按钮_导入域名")->toolTip().split(QLatin1Char('\n'));
    // The heading, then 50 domains, then one line for the rest: 61 - 50 = 11.
    QCOMPARE(tip.size(), 52);
    QCOMPARE(tip.front(), QStringLiteral("队列中的域名（共61个）："));
    QCOMPARE(tip[1], QStringLiteral("x.com"));
    // A repeated line keeps its last place, so d0 and d1 come last.
    QCOMPARE(tip[50], QStringLiteral("d50.com"));
    QCOMPARE(tip.back(), QStringLiteral("……还有11个"));
}

void daily_use_test::export_shows_the_saved_path_and_opens_its_folder()
{
    window_under_test window;
    QVERIFY(window.show());
    window->tabs()->set_current_index(1);
    window->controls().clear_list(list_id::rank_words, true);
    // The view takes GBK text, so the heading is converted first.
    window->controls().add_column(list_id::rank_words, utf8_to_gbk_text("序号"), 50);
    window->controls().append_rows(list_id::rank_words, {{"1"}, {"2"}});
    const QString path = window.folder.filePath(QStringLiteral("out.csv"));
    window.dialogs->answers << path;
    QSignalSpy finished(window.window.get(), &main_window::export_finished);
    QTest::mouseClick(window.find<QPushButton>("按钮_导出"), Qt::LeftButton);
    // The count check covers a signal that was already sent during the click, before wait starts.
    QVERIFY(finished.count() > 0 || finished.wait());

    // The 导出成功！ box, and the path with a link to its folder under it.
    QCOMPARE(window.dialogs->messages.size(), size_t(1));
    QCOMPARE(window.dialogs->messages[0].first, QStringLiteral("导出成功！"));
    QCOMPARE(window->bar()->notice(),
             QStringLiteral("已导出到 ") + path + QStringLiteral("  打开所在文件夹"));
    QVERIFY(window->bar()->text().contains(QStringLiteral("<a href=")));
    // The test emits the label's link signal itself; the window answers by opening the export's
    // folder, which the dialog log then records.
    emit window->bar()->linkActivated(QStringLiteral("link"));
    QCOMPARE(window.dialogs->urls.size(), size_t(1));
    QCOMPARE(window.dialogs->urls[0], QUrl::fromLocalFile(window.folder.path()));
}

void daily_use_test::filter_says_how_many_rows_it_found()
{
    window_under_test window;
    QVERIFY(window.show());
    // Stored as GBK. Two of the three keywords contain 手机, so filtering on it finds two rows.
    for (const char* keyword : {"手机壳", "苹果手机", "电脑"}) {
        rank_word_row row;
        row.keyword = utf8_to_gbk_text(keyword);
        row.rank = "1";
        row.search_volume = "2";
        row.indexed_pages = "3";
        QVERIFY(window->library().run_sql(insert_without_device_volumes(row)));
    }
    window->tool_bar()->actions()[2]->trigger();
    auto* count = window.find<QLabel>("标签_数据库容量");
    // Read after the toolbar action, so the last comparison sees only what the filter changes.
    const QString count_text = count->text();
    QSignalSpy finished(window.window.get(), &main_window::filter_finished);
    auto* box = window.find<QLineEdit>("编辑框_筛选关键词");
    box->setText(QStringLiteral("手机"));
    // Enter in the filter box runs the filter; the second filter runs from the button instead.
    QTest::keyClick(box, Qt::Key_Return);
    QVERIFY(finished.wait());
    QCOMPARE(window->bar()->notice(), QStringLiteral("筛选出2条"));
    // The count label keeps its own text.
    QCOMPARE(count->text(), count_text);

    box->setText(QStringLiteral("没有的词"));
    QTest::mouseClick(window.find<QPushButton>("按钮_筛选"), Qt::LeftButton);
    QVERIFY(finished.wait());
    QCOMPARE(window->bar()->notice(), QStringLiteral("筛选出0条"));
}

void daily_use_test::missing_library_is_made_on_request()
{
    // The hook sets take_action, so the offer made for the missing library is taken.
    window_under_test window(
        false, {}, [](dialog_log& log, const std::filesystem::path&) { log.take_action = true; });
    // The usual missing-library line, the full path under it and the button beside 确定.
    QCOMPARE(window.dialogs->messages.size(), size_t(1));
    QCOMPARE(window.dialogs->messages[0].first, QStringLiteral("data.mdb数据库不存在额"));
    QCOMPARE(window.dialogs->offers.size(), size_t(1));
    QCOMPARE(window.dialogs->offers[0].first, path_to_qstring(library_file(window.home)));
    QCOMPARE(window.dialogs->offers[0].second, QStringLiteral("新建空词库"));

    // Made and opened: the window stores and counts from the start.
    QVERIFY(std::filesystem::exists(library_file(window.home)));
    QVERIFY(window->library().is_open());
    QVERIFY(window.show());
    window->tool_bar()->actions()[2]->trigger();
    QCOMPARE(window.find<QLabel>("标签_数据库容量")->text(), QStringLiteral("数据库共有0条数据"));
}

void daily_use_test::missing_library_left_alone_makes_no_file()
{
    // With no hook the offer is shown but not taken: no file is made and no library is open.
    window_under_test window(false);
    QCOMPARE(window.dialogs->offers.size(), size_t(1));
    QVERIFY(!std::filesystem::exists(library_file(window.home)));
    QVERIFY(!window->library().is_open());

    // A file that is there but no library is the user's: the usual message, no offer to
    // replace it.
    window_under_test unusable(false, {}, [](dialog_log& log, const std::filesystem::path& home) {
        log.take_action = true;
        std::ofstream(library_file(home)) << "not a database";
    });
    QCOMPARE(unusable.dialogs->messages.size(), size_t(1));
    QCOMPARE(unusable.dialogs->messages[0].first, QStringLiteral("data.mdb数据库不存在额"));
    QVERIFY(unusable.dialogs->offers.empty());
    QCOMPARE(read_text(library_file(unusable.home)), std::string("not a database"));
}

void daily_use_test::run_without_a_library_says_its_rows_are_not_stored()
{
    window_under_test window(false);
    QVERIFY(window.show());
    window->tabs()->set_current_index(1);
    QSignalSpy finished(window.window.get(), &main_window::rank_word_run_finished);
    window.find<QLineEdit>("编辑框_域名")->setText(QStringLiteral("example.com"));
    QTest::mouseClick(window.find<QPushButton>("按钮_采集"), Qt::LeftButton);
    // Waits up to 20 seconds for the run to finish.
    QVERIFY(finished.wait(20000));
    const QString note = QStringLiteral("词库没有打开，本次采集的关键词不会入库");
    QVERIFY2(window->bar()->text_of(status_bar::run_kind::rank_words).contains(note),
             qPrintable(window->bar()->text()));
    // The reason log in the home records the store failure both by its code and by its text.
    const std::string log = read_text(reason_log_file(window.home));
    QVERIFY(log.find("store_failed") != std::string::npos);
    QVERIFY(log.find("词库没有打开") != std::string::npos);

    // With the box unticked nothing is said.
    window.find<QCheckBox>("选择框_关键词入库")->setChecked(false);
    QTest::mouseClick(window.find<QPushButton>("按钮_采集"), Qt::LeftButton);
    QVERIFY(finished.wait(20000));
    QVERIFY(!window->bar()->text_of(status_bar::run_kind::rank_words).contains(note));
}

void daily_use_test::an_address_no_browser_opened_stays_in_view()
{
    window_under_test window;
    QVERIFY(window.show());
    // With browser_works off, opening fails, but the dialog log still records the address.
    window.dialogs->browser_works = false;
    window->controls().browse("http://www.example.com/limit");
    QCOMPARE(window.dialogs->urls.size(), size_t(1));
    QCOMPARE(window->bar()->notice(),
             QStringLiteral("无法打开浏览器，请手动打开：http://www.example.com/limit"));

    // A browser that opens it says nothing.
    window.dialogs->browser_works = true;
    // Clears the notice first, so an empty notice afterwards shows that browse added none.
    window->bar()->show_notice({});
    window->controls().browse("http://www.example.com/other");
    QCOMPARE(window->bar()->notice(), QString());
}

QTEST_MAIN(daily_use_test)
#include "daily_use_test.moc"
