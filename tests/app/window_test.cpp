// The window itself: every control in its place with its caption, the relayout, the tool bar,
// the library count, the filter, the exports and the import.
#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QTextBrowser>
#include <QToolBar>

#include <fstream>

#include "app/list_view.h"
#include "app/qt_text.h"
#include "app/tab_control.h"
#include "library/keyword_library.h"
#include "tests/app/window_fixture.h"
#include "text/charset.h"

using namespace ciku;
using namespace ciku::testing;

namespace
{

std::string gbk(const char* utf8)
{
    // Turns a UTF-8 literal into the GBK bytes that the library and the lists hold.
    return utf8_to_gbk_text(utf8);
}

// The visible text of a control, whatever its kind.
QString caption_of(QWidget* widget)
{
    // QAbstractButton covers push buttons, check boxes and radio buttons alike; a widget that
    // matches none of the kinds gives an empty string, which matches the data rows' default empty
    // caption.
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    if (auto* group = qobject_cast<QGroupBox*>(widget))
        return group->title();
    return {};
}

void store_row(keyword_library& library, const char* keyword)
{
    // Every column is filled, the device volumes too, since insert_with_device_volumes writes
    // them.
    rank_word_row row;
    row.keyword = gbk(keyword);
    row.rank = "1";
    row.search_volume = "100";
    row.pc_volume = "60";
    row.mobile_volume = "40";
    row.indexed_pages = "1000";
    row.real_link = "http://www.example.com/a.htm";
    row.title = gbk("标题");
    row.collected_at = "2024-03-18 10:00:00";
    // QVERIFY returns from this helper only, but the failure is still recorded against the running
    // case.
    QVERIFY(library.run_sql(insert_with_device_volumes(row)));
}

// Fills a list with headings and rows through the window's own list operations.
void fill_list(main_window& window, list_id list, const std::vector<std::string>& headings,
               const std::vector<std::vector<std::string>>& rows)
{
    auto& view = window.controls();
    // Clearing first keeps headings and rows from stacking on top of an earlier fill.
    view.clear_list(list, true);
    for (const auto& heading : headings)
        view.add_column(list, heading, 50);
    for (const auto& cells : rows)
        view.set_row(list, view.append_row(list), cells);
}

} // namespace

class window_test : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first case, so every window built later uses the installed
    // translations.
    void initTestCase() { install_qt_translations(); }

    void controls_data();
    void controls();
    void window_place_and_title();
    void label_fonts();
    void tool_bar_buttons();
    void guide_page();
    void relayout_data();
    void relayout();
    void relayout_fits_columns();
    void tool_bar_pages_and_focus();
    void tab_click_moves_no_focus_and_counts_nothing();
    void count_refresh();
    void missing_library();
    void filter_by_enter_and_click();
    void filter_empty_text_does_nothing();
    void export_each_list_data();
    void export_each_list();
    void export_cancelled_or_empty();
    void export_failure_shows_the_writers_message();
    void export_writes_the_list_as_it_stood_at_the_click();
    void import_domains();
};

void window_test::controls_data()
{
    // Each data row's tag is the control's object name, which controls() reads back through
    // currentDataTag.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reference"); // what the place is relative to
    QTest::addColumn<int>("page");          // -1: not on a page
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("ticked"); // -1: not a check box or radio button

    const QString window = QStringLiteral("window");
    const QString tab = QStringLiteral("选择夹1");
    const QString group1 = QStringLiteral("分组框1");
    const QString filter_group = QStringLiteral("分组框_条件筛选");
    // caption defaults to empty and ticked to -1, so rows for controls without text or without a
    // check state leave them out.
    auto row = [](const char* name, const char* kind, const QString& reference, int page,
                  QRect place, const char* caption = "", int ticked = -1) {
        QTest::newRow(name) << QString::fromLatin1(kind) << reference << page << place
                            << QString::fromUtf8(caption) << ticked;
    };
    // The tab control starts at y 28, right under the 28-pixel tool bar.
    row("工具条1", "QToolBar", window, -1, {0, 0, 600, 28});
    row("选择夹1", "ciku::tab_control", window, -1, {0, 28, 808, 576});
    row("超文本浏览框1", "QTextBrowser", window, -1, {0, 640, 808, 120});

    // Page 0's places are relative to the tab control, not to the page widget.
    row("标签3", "QLabel", tab, 0, {8, 32, 48, 24}, "关键词");
    row("编辑框_百度采集关键词", "QLineEdit", tab, 0, {64, 32, 112, 24});
    row("按钮_采集百度", "QPushButton", tab, 0, {200, 32, 80, 24}, "采集百度");
    row("选择框_同时采集SEO信息", "QCheckBox", tab, 0, {304, 32, 112, 24}, "同时采集SEO信息", 0);
    row("按钮_停止采集百度", "QPushButton", tab, 0, {424, 32, 80, 24}, "停止采集");
    row("按钮_导出百度快照", "QPushButton", tab, 0, {528, 32, 80, 24}, "导出结果");
    row("超级列表框_百度快照", "ciku::list_view", tab, 0, {0, 72, 808, 496});

    // The three radio buttons on page 1 are placed relative to 分组框1, which contains them, not to
    // the tab control.
    row("分组框1", "QGroupBox", tab, 1, {8, 24, 344, 40});
    row("单选框_晴岚", "QRadioButton", group1, 1, {8, 8, 48, 24}, "晴岚", 1);
    row("单选框_站长工具", "QRadioButton", group1, 1, {64, 8, 80, 24}, "站长工具", 0);
    row("单选框_去查网", "QRadioButton", group1, 1, {144, 8, 80, 24}, "去查网", 0);
    row("选择框_关键词入库", "QCheckBox", tab, 1, {360, 32, 80, 24}, "关键词入库", 1);
    row("标签_提示", "QLabel", tab, 1, {456, 32, 224, 24});
    row("标签_进度", "QLabel", tab, 1, {688, 32, 120, 32});
    row("标签1", "QLabel", tab, 1, {16, 80, 32, 24}, "域名");
    row("编辑框_域名", "QLineEdit", tab, 1, {56, 80, 112, 24}, "www.example.com");
    row("按钮_导入域名", "QPushButton", tab, 1, {192, 80, 80, 24}, "导入域名");
    row("按钮_采集", "QPushButton", tab, 1, {296, 80, 80, 24}, "采集");
    row("按钮_停止采集", "QPushButton", tab, 1, {392, 80, 80, 24}, "停止采集");
    row("选择框_同时采集文章", "QCheckBox", tab, 1, {488, 80, 104, 24}, "同时采集文章", 0);
    row("按钮_导出", "QPushButton", tab, 1, {592, 80, 152, 24}, "导出当前列表框中的结果");
    row("超级列表框_权重词结果", "ciku::list_view", tab, 1, {0, 128, 808, 440});

    // Page 2's filter controls are placed relative to 分组框_条件筛选; only the library list is placed
    // against the tab control.
    row("分组框_条件筛选", "QGroupBox", tab, 2, {0, 32, 808, 80}, "条件筛选");
    row("标签2", "QLabel", filter_group, 2, {8, 16, 72, 24}, "关键词包含");
    row("编辑框_筛选关键词", "QLineEdit", filter_group, 2, {80, 16, 112, 20});
    row("按钮_筛选", "QPushButton", filter_group, 2, {200, 16, 80, 24}, "筛选");
    row("标签_结果", "QLabel", filter_group, 2, {312, 16, 80, 24});
    row("按钮_导出词库", "QPushButton", filter_group, 2, {472, 16, 80, 24}, "导出当前数据");
    row("标签_数据库容量", "QLabel", filter_group, 2, {8, 48, 184, 24});
    row("按钮_刷新库存", "QPushButton", filter_group, 2, {200, 48, 80, 24}, "刷新库存");
    row("超级列表框_关键词库展示", "ciku::list_view", tab, 2, {0, 112, 808, 456});
}

void window_test::controls()
{
    QFETCH(QString, kind);
    QFETCH(QString, reference);
    QFETCH(int, page);
    QFETCH(QRect, place);
    QFETCH(QString, caption);
    QFETCH(int, ticked);

    // Not shown: no relayout has run, so the places are the designed ones (the tab control
    // already moved into place when the window was built).
    window_under_test window;
    const char* name = QTest::currentDataTag();
    // The data tag is the object name, so a renamed control fails here with its name shown.
    auto* control = window.find<QWidget>(name);
    QVERIFY2(control, name);
    // inherits compares meta-object class names, so kind must be spelled with its namespace, as
    // ciku::tab_control is.
    QVERIFY(control->inherits(kind.toLatin1().constData()));

    // "window" means the main window itself; any other reference is looked up as a child by object
    // name.
    QWidget* origin = reference == QStringLiteral("window")
                          ? window.window.get()
                          : window->findChild<QWidget*>(reference);
    QVERIFY(origin);
    // mapTo gives the control's top-left in the reference's coordinates, which is then paired with
    // the size, so place and size are checked together.
    QCOMPARE(QRect(control->mapTo(origin, QPoint(0, 0)), control->size()), place);
    QCOMPARE(caption_of(control), caption);
    QVERIFY(control->isEnabled());
    // ticked is 1 for checked and 0 for unchecked; -1 skips the check for controls that cannot be
    // ticked.
    if (ticked >= 0)
        QCOMPARE(qobject_cast<QAbstractButton*>(control)->isChecked(), ticked == 1);
    // Being under the page widget proves which page shows the control.
    if (page >= 0)
        QVERIFY(window->tabs()->page(page)->isAncestorOf(control));
}

void window_test::window_place_and_title()
{
    window_under_test window;
    QCOMPARE(window->windowTitle(),
             QStringLiteral("晴岚、云梯关键词采集器|挖掘关键词|百度结果提取超强词库工具"));
    QVERIFY(window.show());
    // frameGeometry includes the window decoration, so the place and size checked are the outer
    // ones.
    QCOMPARE(window->frameGeometry().topLeft(), QPoint(50, 50));
    // The pages' 788 pixels and the status bar under the guide.
    QCOMPARE(window->frameGeometry().size(), QSize(815, 788 + status_bar::height_px));

    auto* tabs = window->tabs();
    // The three pages, then 排名历史 after them.
    QCOMPARE(tabs->count(), 4);
    QCOMPARE(tabs->tab_bar()->tabText(0), QStringLiteral("百度结果采集"));
    QCOMPARE(tabs->tab_bar()->tabText(1), QStringLiteral("关键词采集"));
    QCOMPARE(tabs->tab_bar()->tabText(2), QStringLiteral("关键词库"));
    QCOMPARE(tabs->tab_bar()->tabText(3), QStringLiteral("排名历史"));
    QCOMPARE(tabs->current_index(), 0);
    QVERIFY(tabs->page(0)->isVisible());
    QVERIFY(!tabs->page(1)->isVisible());
    QVERIFY(!tabs->page(2)->isVisible());

    // One radio group: selecting one clears the others.
    window.find<QRadioButton>("单选框_去查网")->click();
    QVERIFY(!window.find<QRadioButton>("单选框_晴岚")->isChecked());
    QVERIFY(!window.find<QRadioButton>("单选框_站长工具")->isChecked());
}

void window_test::label_fonts()
{
    window_under_test window;
    QFont hint = window.find<QLabel>("标签_提示")->font();
    // pixelSize is checked rather than pointSize, so the sizes hold on screens of any density.
    QCOMPARE(hint.pixelSize(), 12);
    QCOMPARE(hint.weight(), QFont::Normal);

    auto* progress = window.find<QLabel>("标签_进度");
    QCOMPARE(progress->font().pixelSize(), 32);
    QCOMPARE(progress->font().weight(), QFont::Bold);
    QCOMPARE(progress->font().families().value(0), QStringLiteral("微软雅黑"));
    QCOMPARE(progress->palette().color(QPalette::WindowText), QColor(255, 0, 0));
}

void window_test::tool_bar_buttons()
{
    window_under_test window;
    auto actions = window->tool_bar()->actions();
    // The four page buttons, then the settings button after them.
    QCOMPARE(actions.size(), 5);
    QCOMPARE(actions.last()->text(), QStringLiteral("设置"));
    const char* texts[4] = {"百度结果采集", "关键词采集", "关键词库", "排名历史"};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(actions[i]->text(), QString::fromUtf8(texts[i]));
        // Each page button's icon must offer a 32 by 32 size.
        QVERIFY(actions[i]->icon().availableSizes().contains(QSize(32, 32)));
    }
}

void window_test::guide_page()
{
    window_under_test window;
    auto* browser = window->browser();
    // The guide is loaded from the Qt resource system.
    QCOMPARE(browser->source(), QUrl(QStringLiteral("qrc:/ciku/guide.html")));
    QString text = browser->toPlainText();
    // The guide names the pages, the environment variables and the library file.
    for (const char* needle : {"百度结果采集", "关键词采集", "关键词库", "CIKU_SITE_A",
                               "CIKU_BAIDU", "CIKU_HOME", "data.mdb"})
        QVERIFY2(text.contains(QString::fromUtf8(needle)), needle);
}

void window_test::relayout_data()
{
    // Each row is a change to the window's size; negative values shrink it.
    QTest::addColumn<QSize>("growth");
    QTest::newRow("as opened") << QSize(0, 0);
    QTest::newRow("100 each way") << QSize(100, 100);
    QTest::newRow("100 wider") << QSize(100, 0);
    QTest::newRow("smaller") << QSize(-60, -40);
}

void window_test::relayout()
{
    QFETCH(QSize, growth);
    window_under_test window;
    QVERIFY(window.show());
    auto* tabs = window->tabs();
    auto* rank_words = window.find<QWidget>("超级列表框_权重词结果");
    auto* baidu = window.find<QWidget>("超级列表框_百度快照");
    auto* library = window.find<QWidget>("超级列表框_关键词库展示");
    auto* filter_group = window.find<QWidget>("分组框_条件筛选");
    auto* browser = window->browser();
    const QRect tab_before = tabs->geometry();
    const QRect rank_before = rank_words->geometry();
    const QRect browser_before = browser->geometry();

    // The expected outer size is taken before the resize; resize works on the client size, so the
    // frame's part carries over unchanged.
    const QSize outer = window->frameGeometry().size() + growth;
    window->resize(window->size() + growth);
    QTRY_COMPARE(window->frameGeometry().size(), outer);
    // The tab control takes everything but 204 pixels and the status bar: as opened, the outer
    // height is 788 plus the bar's height, so the tab control is 584 high.
    QTRY_COMPARE(tabs->size(), QSize(outer.width(), outer.height() - 204 - status_bar::height_px));

    const int tab_height = tabs->height();
    QCOMPARE(tabs->pos(), QPoint(0, 28));
    // The lists sit 20 pixels inside the tab control in both directions; the library list gives up
    // 64 in height for the filter group above it.
    QCOMPARE(rank_words->size(), QSize(outer.width() - 20, tab_height - 20));
    QCOMPARE(filter_group->width(), outer.width());
    QCOMPARE(library->size(), QSize(outer.width() - 20, tab_height - 64));
    QCOMPARE(baidu->size(), QSize(outer.width() - 20, tab_height - 20));
    // The browser starts 64 below the tab height, and the status bar follows it 120 lower, which
    // is the browser's height.
    QCOMPARE(browser->geometry(), QRect(0, tab_height + 64, outer.width() - 12, 120));
    QCOMPARE(window->bar()->geometry(),
             QRect(0, tab_height + 184, outer.width() - 12, status_bar::height_px));

    // The lists' heights follow the tab control's, not their own tops.
    auto below_tab = [&](QWidget* list) { return list->y() + list->height() - tab_height; };
    QCOMPARE(below_tab(rank_words), 108);
    QCOMPARE(below_tab(baidu), 52);
    QCOMPARE(below_tab(library), 48);

    // Growing the window moves and grows by the same amounts.
    QCOMPARE(tabs->size() - tab_before.size(), growth);
    QCOMPARE(rank_words->size() - rank_before.size(), growth);
    QCOMPARE(browser->y() - browser_before.y(), growth.height());
    QCOMPARE(rank_words->pos(), rank_before.topLeft());

    // The table inside a list ends where the tab control does, so its last rows and its
    // scroll bars can be reached.
    for (int page = 0; page < 3; ++page) {
        tabs->set_current_index(page);
        auto* table = tabs->page(page)->findChild<QTableView*>();
        // Mapping the table's bottom edge into the tab control must land exactly on its height.
        QCOMPARE(table->mapTo(tabs, QPoint(0, table->height())).y(), tab_height);
    }
}

void window_test::relayout_fits_columns()
{
    window_under_test window;
    QVERIFY(window.show());
    // The columns start 50 wide; the resize that follows triggers the relayout that widens them to
    // fit their text.
    fill_list(*window, list_id::baidu, {gbk("序号"), gbk("网页标题")},
              {{"1", gbk("短")}, {"12345", gbk("一个很长的标题")}});
    window->resize(window->size() + QSize(10, 10));
    auto* baidu = window->list(list_id::baidu);
    // At least the longest text's byte length x 6 + 12: "12345" (5 bytes) beats 序号 (4), and
    // the title's seven characters are 14 bytes.
    QTRY_VERIFY(baidu->column_width(1) >= 14 * 6 + 12);
    QVERIFY(baidu->column_width(0) >= 5 * 6 + 12);
}

void window_test::tool_bar_pages_and_focus()
{
    window_under_test window;
    QVERIFY(window.show());
    auto actions = window->tool_bar()->actions();
    auto* baidu_box = window.find<QWidget>("编辑框_百度采集关键词");
    auto* filter_box = window.find<QWidget>("编辑框_筛选关键词");
    auto* count = window.find<QLabel>("标签_数据库容量");

    // The library button shows page 2, puts focus in the filter box and counts the empty library,
    // which gives 0.
    actions[2]->trigger();
    QCOMPARE(window->tabs()->current_index(), 2);
    QTRY_COMPARE(QApplication::focusWidget(), filter_box);
    QCOMPARE(count->text(), QStringLiteral("数据库共有0条数据"));

    actions[0]->trigger();
    QCOMPARE(window->tabs()->current_index(), 0);
    QTRY_COMPARE(QApplication::focusWidget(), baidu_box);

    // The label is cleared so that an empty label afterwards shows the next button did not count
    // again.
    count->clear();
    actions[1]->trigger();
    QCOMPARE(window->tabs()->current_index(), 1);
    QVERIFY(window->tabs()->page(1)->isVisible());
    QVERIFY(!window->tabs()->page(0)->isVisible());
    // Button 1 moves no focus and leaves the library alone.
    QVERIFY(QApplication::focusWidget() != filter_box);
    QVERIFY(count->text().isEmpty());
}

void window_test::tab_click_moves_no_focus_and_counts_nothing()
{
    window_under_test window;
    QVERIFY(window.show());
    auto* domain_box = window.find<QWidget>("编辑框_域名");
    window->tabs()->set_current_index(1);
    domain_box->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), domain_box);

    auto* bar = window->tabs()->tab_bar();
    // A click in the middle of tab 2's rectangle, as a user would make it, goes through the tab
    // bar rather than through the tool bar.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(2).center());
    QCOMPARE(window->tabs()->current_index(), 2);
    QVERIFY(window->tabs()->page(2)->isVisible());
    // The label was never set in this run, so an empty label shows that no count ran.
    QVERIFY(window.find<QLabel>("标签_数据库容量")->text().isEmpty());
    QVERIFY(QApplication::focusWidget() != window.find<QWidget>("编辑框_筛选关键词"));
}

void window_test::count_refresh()
{
    window_under_test window;
    QVERIFY(window.show());
    auto* count = window.find<QLabel>("标签_数据库容量");
    // Rows go straight into the window's own library, with no window action involved.
    store_row(window->library(), "手机");
    store_row(window->library(), "电脑");

    auto* library_button = window->tool_bar()->actions()[2];
    library_button->trigger();
    QCOMPARE(count->text(), QStringLiteral("数据库共有2条数据"));

    // Button 2 counts again even when its page is already shown.
    store_row(window->library(), "平板");
    library_button->trigger();
    QCOMPARE(count->text(), QStringLiteral("数据库共有3条数据"));

    store_row(window->library(), "耳机");
    // The refresh button counts as well, without any change of page.
    window.find<QPushButton>("按钮_刷新库存")->click();
    QCOMPARE(count->text(), QStringLiteral("数据库共有4条数据"));
}

void window_test::missing_library()
{
    // With no data.mdb in the home, the window says so once, during construction.
    window_under_test window(false);
    QCOMPARE(window.dialogs->messages.size(), size_t(1));
    QCOMPARE(window.dialogs->messages[0].first, QStringLiteral("data.mdb数据库不存在额"));
    QCOMPARE(window.dialogs->messages[0].second, QStringLiteral("提示"));

    // The window is still fully usable; the count reads 0.
    QVERIFY(window.show());
    window->tool_bar()->actions()[2]->trigger();
    QCOMPARE(window.find<QLabel>("标签_数据库容量")->text(), QStringLiteral("数据库共有0条数据"));
}

void window_test::filter_by_enter_and_click()
{
    window_under_test window;
    QVERIFY(window.show());
    // Three of the four keywords contain 手机; 电脑 is the third row stored.
    for (const char* keyword : {"手机壳", "苹果手机", "电脑", "手机"})
        store_row(window->library(), keyword);
    window->tool_bar()->actions()[2]->trigger();
    auto* box = window.find<QLineEdit>("编辑框_筛选关键词");
    auto* button = window.find<QPushButton>("按钮_筛选");
    auto* list = window->list(list_id::library)->model();
    QSignalSpy finished(window.window.get(), &main_window::filter_finished);

    box->setText(QStringLiteral("手机"));
    // Return in the box starts the same filter as the button, which stays disabled until
    // filter_finished.
    QTest::keyClick(box, Qt::Key_Return);
    QVERIFY(!button->isEnabled()); // disabled while the query runs
    QVERIFY(finished.wait());
    QVERIFY(button->isEnabled());
    // The filter fills the list with the library's ten columns, in the order of the headings
    // below.
    QCOMPARE(list->columnCount(), 10);
    const char* headings[10] = {"序号",   "关键词", "排名",     "搜索量",   "PC端",
                                "移动端", "收录量", "真实链接", "网页标题", "采集时间"};
    for (int c = 0; c < 10; ++c)
        QCOMPARE(to_qstring(list->heading(c)), QString::fromUtf8(headings[c]));
    QCOMPARE(list->rowCount(), 3);
    for (int r = 0; r < 3; ++r)
        QVERIFY(to_qstring(list->cell(r, 1)).contains(QStringLiteral("手机")));

    box->setText(QStringLiteral("电脑"));
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(finished.wait());
    QCOMPARE(list->rowCount(), 1);
    QCOMPARE(to_qstring(list->cell(0, 1)), QStringLiteral("电脑"));
    // The first column holds the row's id; 电脑 was the third row stored into an empty library, so
    // it reads 3.
    QCOMPARE(to_qstring(list->cell(0, 0)), QStringLiteral("3")); // the id
    QVERIFY(button->isEnabled());
}

void window_test::filter_empty_text_does_nothing()
{
    window_under_test window;
    QVERIFY(window.show());
    window->tool_bar()->actions()[2]->trigger();
    // The list is filled beforehand so that a list left untouched can be told from one that was
    // filtered to nothing.
    fill_list(*window, list_id::library, {gbk("甲")}, {{"x"}});
    auto* box = window.find<QLineEdit>("编辑框_筛选关键词");
    QSignalSpy finished(window.window.get(), &main_window::filter_finished);

    box->clear();
    QTest::keyClick(box, Qt::Key_Return);
    window.find<QPushButton>("按钮_筛选")->click();
    QVERIFY(window.find<QPushButton>("按钮_筛选")->isEnabled());
    // Nothing started: the list keeps what it had, and no run finishes.
    QVERIFY(!finished.wait(300));
    QCOMPARE(window->list(list_id::library)->model()->rowCount(), 1);
    QCOMPARE(window->list(list_id::library)->model()->columnCount(), 1);
}

void window_test::export_each_list_data()
{
    QTest::addColumn<int>("list");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("file");
    // Each row pairs a list with its own export button and a file of a different suffix.
    QTest::newRow("rank words as xls")
        << int(list_id::rank_words) << QStringLiteral("按钮_导出") << QStringLiteral("rank.xls");
    QTest::newRow("baidu as xlsx") << int(list_id::baidu) << QStringLiteral("按钮_导出百度快照")
                                   << QStringLiteral("baidu.xlsx");
    QTest::newRow("library as csv")
        << int(list_id::library) << QStringLiteral("按钮_导出词库") << QStringLiteral("词库.csv");
}

void window_test::export_each_list()
{
    QFETCH(int, list);
    QFETCH(QString, button);
    QFETCH(QString, file);
    window_under_test window;
    QVERIFY(window.show());
    const auto id = static_cast<list_id>(list);
    fill_list(*window, id, {gbk("序号"), gbk("关键词"), "URL"},
              {{"1", gbk("手机"), "http://a.example/"}, {"2", gbk("电脑"), ""}});
    // Shows the page that holds the list: Baidu on page 0, rank words on page 1, the library on
    // page 2.
    window->tabs()->set_current_index(id == list_id::baidu ? 0 : id == list_id::rank_words ? 1 : 2);

    const QString path = window.folder.filePath(file);
    // The answer is queued before the click, and choose_file takes it when the window asks.
    window.dialogs->answers << path;
    window->findChild<QPushButton*>(button)->click();

    QCOMPARE(window.dialogs->requests.size(), size_t(1));
    const auto& request = window.dialogs->requests[0];
    QCOMPARE(request.name, QStringLiteral("通用对话框1"));
    QVERIFY(request.save);
    QCOMPARE(request.folder, window.folder.path());
    // Whatever the chosen suffix, the dialog offers xls first and also lists xlsx and csv.
    QCOMPARE(request.filters.value(0), QStringLiteral("文本文档（*.xls） (*.xls)"));
    QCOMPARE(request.suffixes.value(0), QStringLiteral("xls"));
    QVERIFY(request.suffixes.contains(QStringLiteral("xlsx")));
    QVERIFY(request.suffixes.contains(QStringLiteral("csv")));

    // The file is written on the export's worker; the message says when it is done.
    QTRY_COMPARE(window.dialogs->messages.size(), size_t(1));
    QCOMPARE(window.dialogs->messages[0].first, QStringLiteral("导出成功！"));
    QCOMPARE(window.dialogs->messages[0].second, QStringLiteral("提示"));
    QFileInfo written(path);
    QVERIFY(written.exists());
    QVERIFY(written.size() > 0);
    // Only the .xls file's first bytes are checked.
    if (file.endsWith(QStringLiteral(".xls"))) {
        // A worksheet of BIFF records: the beginning-of-file record comes first.
        QFile xls(path);
        QVERIFY(xls.open(QIODevice::ReadOnly));
        QCOMPARE(xls.read(4), QByteArray("\x09\x08\x08\x00", 4));
    }
}

void window_test::export_cancelled_or_empty()
{
    window_under_test window;
    QVERIFY(window.show());
    // An empty list: no dialog, no message.
    window.find<QPushButton>("按钮_导出")->click();
    QVERIFY(window.dialogs->requests.empty());
    QVERIFY(window.dialogs->messages.empty());

    // Cancelled: no file and no message.
    fill_list(*window, list_id::rank_words, {gbk("序号")}, {{"1"}});
    window.find<QPushButton>("按钮_导出")->click();
    QCOMPARE(window.dialogs->requests.size(), size_t(1));
    QVERIFY(window.dialogs->messages.empty());
    QCOMPARE(QDir(window.folder.path()).entryList({QStringLiteral("*.xls")}, QDir::Files).size(),
             0);
}

void window_test::export_failure_shows_the_writers_message()
{
    window_under_test window;
    QVERIFY(window.show());
    fill_list(*window, list_id::baidu, {gbk("序号")}, {{"1"}});
    // The folder does not exist, so writing fails and the box carries the writer's message under
    // the same caption.
    window.dialogs->answers << window.folder.filePath(QStringLiteral("no such folder/x.xls"));
    window.find<QPushButton>("按钮_导出百度快照")->click();
    QTRY_COMPARE(window.dialogs->messages.size(), size_t(1));
    QVERIFY(!window.dialogs->messages[0].first.isEmpty());
    QVERIFY(window.dialogs->messages[0].first != QStringLiteral("导出成功！"));
    QCOMPARE(window.dialogs->messages[0].second, QStringLiteral("提示"));
}

void window_test::export_writes_the_list_as_it_stood_at_the_click()
{
    window_under_test window;
    QVERIFY(window.show());
    std::vector<std::vector<std::string>> rows;
    // 20000 rows give the worker enough to read that the changes below can land while it is still
    // reading.
    for (int r = 0; r < 20000; ++r)
        rows.push_back({std::to_string(r + 1), gbk("关键词") + std::to_string(r)});
    // Headings only here; the rows follow in one append_rows call.
    fill_list(*window, list_id::library, {gbk("序号"), gbk("关键词")}, {});
    window->controls().append_rows(list_id::library, rows);
    const QString path = window.folder.filePath(QStringLiteral("list.csv"));
    window.dialogs->answers << path;
    QSignalSpy finished(window.window.get(), &main_window::export_finished);
    window.find<QPushButton>("按钮_导出词库")->click();
    // The list changes while the export's worker reads it: the file still holds the rows of
    // the moment of the click.
    window->list(list_id::library)->clear_list(true);
    fill_list(*window, list_id::library, {"x"}, {{"changed"}});
    // Allows up to 20 seconds for the export to finish.
    QVERIFY(finished.count() > 0 || finished.wait(20000));
    QCOMPARE(window.dialogs->messages.size(), size_t(1));
    QCOMPARE(window.dialogs->messages[0].first, QStringLiteral("导出成功！"));
    QFile csv(path);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().split('\n');
    // Each row ends in CRLF, so splitting on '\n' leaves the '\r' on each piece. Row 0 is written
    // as "1,关键词0".
    QCOMPARE(lines.size(), 20002); // headings, rows, the empty piece after the last CRLF
    QCOMPARE(lines[1], QByteArray("1,关键词0\r"));
    QCOMPARE(lines[20000], QByteArray("20000,关键词19999\r"));
}

void window_test::import_domains()
{
    window_under_test window;
    QVERIFY(window.show());
    const QString path = window.folder.filePath(QStringLiteral("domains.txt"));
    {
        std::ofstream out(path.toStdString(), std::ios::binary);
        // The file repeats a.com and has no line break after its last line.
        out << "a.com\r\nb.com\r\na.com\r\nc.com";
    }
    // x.com is queued before the import so that the test shows the import appends to the queue
    // rather than replacing it.
    window->domains().append("x.com");
    window.dialogs->answers << path;
    window.find<QPushButton>("按钮_导入域名")->click();

    QCOMPARE(window.dialogs->requests.size(), size_t(1));
    const auto& request = window.dialogs->requests[0];
    QCOMPARE(request.name, QStringLiteral("通用对话框_打开"));
    QVERIFY(!request.save);
    QCOMPARE(request.folder, window.folder.path());
    QCOMPARE(request.filters, QStringList{QStringLiteral("TXT文件 (*.txt)")});
    QCOMPARE(request.suffixes, QStringList{QStringLiteral("txt")});
    // The repeated a.com is kept once, in the place of its last line, so b.com comes before it;
    // x.com stays first.
    QCOMPARE(window->domains().snapshot(),
             (std::vector<std::string>{"x.com", "b.com", "a.com", "c.com"}));

    // Cancelled: the queue stays as it is.
    window.find<QPushButton>("按钮_导入域名")->click();
    QCOMPARE(window->domains().size(), size_t(4));
}

// QTEST_MAIN makes the application object and runs each private slot in order of declaration, data
// rows included.
QTEST_MAIN(window_test)
#include "window_test.moc"
