// The fourth page, 排名历史, driven by clicks over a library holding two finished runs of a
// domain: the run choosers, the coloured and sortable diff list, its export, and the chart of
// the selected keyword.
#include <QChart>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>
#include <QValueAxis>

#include "app/history_page.h"
#include "app/qt_text.h"
#include "app/tab_control.h"
#include "library/run_store.h"
#include "tests/app/window_fixture.h"
#include "text/charset.h"

using namespace ciku;
using namespace ciku::testing;

namespace
{

struct stored {
    const char* keyword;
    const char* rank;
    const char* volume;
};

// A finished site A run of domain holding these rows.
void store_run(keyword_library& library, const char* started, std::initializer_list<stored> rows)
{
    const auto run = record_run(library, "a", {"www.d.com"}, started);
    QVERIFY(run);
    for (const stored& row : rows) {
        const rank_word_row values{row.keyword,
                                   row.rank,
                                   row.volume,
                                   "1",
                                   "1",
                                   "9",
                                   std::string("http://www.d.com/") + row.keyword + "/" + row.rank,
                                   "T",
                                   started};
        const row_origin origin{"www.d.com", "a", *run};
        QVERIFY(library.run_sql(insert_with_device_volumes(values, &origin)));
    }
    QVERIFY(finish_run(library, *run, run_state::done, started));
}

QStringList column(QTableWidget* list, int c)
{
    QStringList cells;
    for (int r = 0; r < list->rowCount(); ++r)
        cells << list->item(r, c)->text();
    return cells;
}

} // namespace

class history_page_test : public QObject
{
    Q_OBJECT

private slots:
    void diff_list_and_chart_by_clicks();
};

void history_page_test::diff_list_and_chart_by_clicks()
{
    window_under_test window;
    QVERIFY(window.show());
    store_run(window->library(), "2026-12-01 10:00:00",
              {{"k1", "3", "100"}, {"k2", "5", "200"}, {"k3", "7", "50"}, {"k4", "2", "10"}});
    store_run(window->library(), "2026-12-08 10:00:00",
              {{"k1", "1", "100"}, {"k2", "8", "200"}, {"k3", "7", "50"}, {"k5", "4", "300"}});

    // The fourth button opens the fourth page; the three before it stay where they were (the
    // settings button follows the page buttons).
    QCOMPARE(window->tool_bar()->actions().size(), 5);
    QCOMPARE(window->tool_bar()->actions()[3]->text(), QStringLiteral("排名历史"));
    window->tool_bar()->actions()[3]->trigger();
    QCOMPARE(window->tabs()->current_index(), 3);

    window.find<QLineEdit>("编辑框_历史域名")->setText(QStringLiteral("http://WWW.D.com/"));
    QTest::mouseClick(window.find<QPushButton>("按钮_查询历史"), Qt::LeftButton);
    auto* from = window.find<QComboBox>("组合框_原批次");
    auto* to = window.find<QComboBox>("组合框_现批次");
    QCOMPARE(from->count(), 2);
    QCOMPARE(from->currentIndex(), 0);
    QCOMPARE(to->currentIndex(), 1);

    auto* list = window.find<QTableWidget>("超级列表框_排名变化");
    QCOMPARE(column(list, 0),
             (QStringList{QStringLiteral("新增"), QStringLiteral("消失"), QStringLiteral("上升"),
                          QStringLiteral("下降"), QStringLiteral("不变")}));
    QCOMPARE(column(list, 1),
             (QStringList{QStringLiteral("k5"), QStringLiteral("k4"), QStringLiteral("k1"),
                          QStringLiteral("k2"), QStringLiteral("k3")}));
    QCOMPARE(list->item(2, 4)->text(), QStringLiteral("2"));
    QCOMPARE(list->item(0, 0)->foreground().color(), QColor(0, 140, 0));
    QVERIFY(list->item(1, 0)->foreground().color() != list->item(4, 0)->foreground().color());

    // Sorting by 排名变化 puts the numbers in numeric order (-3 before 0 before 2).
    QTest::mouseClick(list->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(list->horizontalHeader()->sectionViewportPosition(4) + 5, 5));
    const QStringList moved = column(list, 4);
    QCOMPARE(moved.mid(moved.size() - 3),
             (QStringList{QStringLiteral("-3"), QStringLiteral("0"), QStringLiteral("2")}));

    // Exported as the list shows it.
    const QString file = window.folder.filePath(QStringLiteral("diff.csv"));
    window.dialogs->answers << file;
    QSignalSpy exported(window.window.get(), &main_window::export_finished);
    QTest::mouseClick(window.find<QPushButton>("按钮_导出排名变化"), Qt::LeftButton);
    QVERIFY(exported.wait(10000));
    QVERIFY(QFile::exists(file));
    QCOMPARE(window.dialogs->messages.back().first, QStringLiteral("导出成功！"));

    // Selecting k1 charts its two runs: rank 1 on top, the axis around ranks 1 to 3, the best
    // rank marked, the real link in each point's tooltip.
    int k1 = -1;
    for (int r = 0; r < list->rowCount(); ++r)
        if (list->item(r, 1)->text() == QStringLiteral("k1"))
            k1 = r;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(k1, 1)).center());
    QChart* chart = window->rank_history()->chart();
    const auto series = chart->series();
    QCOMPARE(series.size(), 2);
    auto* line = qobject_cast<QLineSeries*>(series[0]);
    QVERIFY(line);
    QCOMPARE(line->points(), (QList<QPointF>{{1, 3}, {2, 1}}));
    auto* best = qobject_cast<QScatterSeries*>(series[1]);
    QVERIFY(best);
    QCOMPARE(best->points(), (QList<QPointF>{{2, 1}}));
    auto* ranks = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).front());
    QVERIFY(ranks->isReverse());
    QCOMPARE(ranks->min(), 0.5);
    QCOMPARE(ranks->max(), 4.0);
    QVERIFY(
        window->rank_history()->point_tooltip(0).contains(QStringLiteral("http://www.d.com/k1/3")));
    QVERIFY(
        window->rank_history()->point_tooltip(1).contains(QStringLiteral("http://www.d.com/k1/1")));
}

QTEST_MAIN(history_page_test)
#include "history_page_test.moc"
