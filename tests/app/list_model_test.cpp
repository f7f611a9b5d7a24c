// The lists' model and view: compact rows that read back exactly, column widths that follow
// the texts, batches that reach the views, and the clears.
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include "app/list_model.h"
#include "app/list_view.h"
#include "text/charset.h"

using namespace ciku;

class list_model_test : public QObject
{
    Q_OBJECT

private slots:
    void cells_read_back_exactly_data();
    void cells_read_back_exactly();
    void many_rows_across_blocks();
    void cells_beyond_the_columns();
    void longest_text_after_a_shorter_replacement();
    void batches_reach_the_views();
    void clear_rows_keeps_columns_and_widths();
    void clear_everything();
    void fit_list_columns();
    void fitted_columns_show_whole_texts_data();
    void fitted_columns_show_whole_texts();
    void last_row_stays_above_the_scroll_bar();
    void display_texts();
};

void list_model_test::cells_read_back_exactly_data()
{
    QTest::addColumn<int>("length");
    // Around the one- and two-byte length prefixes, and a cell larger than a storage block.
    for (int length : {0, 1, 127, 128, 300, 16383, 16384, 300000})
        QTest::newRow(QByteArray::number(length).constData()) << length;
}

void list_model_test::cells_read_back_exactly()
{
    QFETCH(int, length);
    list_model model;
    model.add_column("a");
    model.add_column("b");
    model.add_column("c");
    std::string text(static_cast<size_t>(length), 'x');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(i * 7 + 1); // every byte value turns up, NUL included
    model.append_rows({{"1", text, "\xca\xd6\xbb\xfa"}});
    int row = model.append_row();
    model.set_cells(row, {text, "", "z"});

    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.cell(0, 1), text);
    QCOMPARE(model.cell(0, 2), std::string("\xca\xd6\xbb\xfa"));
    QCOMPARE(model.cell(1, 0), text);
    QCOMPARE(model.cell(1, 1), std::string());
    QCOMPARE(model.longest_text(1), std::max<size_t>(text.size(), 1));
    auto copy = model.snapshot();
    QCOMPARE(copy.rows.size(), size_t(2));
    QCOMPARE(copy.rows[0][1], text);
    QCOMPARE(copy.rows[1][2], std::string("z"));
}

void list_model_test::many_rows_across_blocks()
{
    list_model model;
    model.add_column("n");
    model.add_column("text");
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 20000; ++i)
        rows.push_back(
            {std::to_string(i), std::string(static_cast<size_t>(i % 200), 'a' + i % 26)});
    model.append_rows(rows);
    model.announce_rows();
    QCOMPARE(model.rowCount(), 20000);
    for (int i = 0; i < 20000; i += 37) {
        QCOMPARE(model.cell(i, 0), std::to_string(i));
        QCOMPARE(model.cell(i, 1), rows[static_cast<size_t>(i)][1]);
    }
    QCOMPARE(model.longest_text(1), size_t(199));
}

void list_model_test::cells_beyond_the_columns()
{
    list_model model;
    model.add_column("a");
    model.add_column("b");
    model.append_rows({{"1", "2", "dropped"}, {"only"}});
    QCOMPARE(model.cell(0, 2), std::string());
    auto copy = model.snapshot();
    QCOMPARE(copy.headings, (std::vector<std::string>{"a", "b"}));
    QCOMPARE(copy.rows[0], (std::vector<std::string>{"1", "2"}));
    QCOMPARE(copy.rows[1], (std::vector<std::string>{"only", ""}));
}

void list_model_test::longest_text_after_a_shorter_replacement()
{
    list_model model;
    model.add_column("h");
    int row = model.append_row();
    model.set_cells(row, {"a long cell"});
    model.append_rows({{"mid cell"}});
    QCOMPARE(model.longest_text(0), size_t(11));
    model.set_cells(row, {"x"});
    QCOMPARE(model.longest_text(0), size_t(8));
}

void list_model_test::batches_reach_the_views()
{
    list_model model;
    model.add_column("n");
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.append_rows({{"1"}});
    QCOMPARE(model.rowCount(), 1); // the first batch shows at once
    model.append_rows({{"2"}});
    model.append_rows({{"3"}});
    // Later batches reach the views together, soon after.
    QTRY_COMPARE(model.rowCount(), 3);
    QCOMPARE(inserted.size(), 2);

    // A single row is shown at once, after what is still gathering.
    model.append_rows({{"4"}});
    model.append_rows({{"5"}});
    int row = model.append_row();
    QCOMPARE(row, 5);
    QCOMPARE(model.rowCount(), 6);
    QCOMPARE(model.cell(4, 0), std::string("5"));
}

void list_model_test::clear_rows_keeps_columns_and_widths()
{
    list_view view(nullptr);
    view.add_column("a", 70);
    view.add_column("b", 90);
    view.model()->append_rows({{"1", "2"}, {"3", "4"}});
    view.clear_list(false);
    QCOMPARE(view.model()->rowCount(), 0);
    QCOMPARE(view.model()->columnCount(), 2);
    QCOMPARE(view.column_width(0), 70);
    QCOMPARE(view.column_width(1), 90);
    // Rows that were still gathering are gone too.
    view.model()->append_rows({{"5", "6"}});
    view.model()->append_rows({{"7", "8"}});
    view.clear_list(false);
    view.model()->announce_rows();
    QCOMPARE(view.model()->rowCount(), 0);
    QCOMPARE(view.model()->snapshot().rows.size(), size_t(0));
}

void list_model_test::clear_everything()
{
    list_view view(nullptr);
    view.add_column("a", 70);
    view.model()->append_rows({{"1"}});
    view.clear_list(true);
    QCOMPARE(view.model()->rowCount(), 0);
    QCOMPARE(view.model()->columnCount(), 0);
    // A fresh column starts from its own width again.
    view.add_column("b", 120);
    QCOMPARE(view.column_width(0), 120);
}

void list_model_test::fit_list_columns()
{
    list_view view(nullptr);
    view.add_column(utf8_to_gbk_text("序号"), 50);
    view.add_column(utf8_to_gbk_text("关键字"), 50);
    view.add_column("", 50);
    view.model()->append_rows(
        {{"1", utf8_to_gbk_text("手机"), ""}, {"100000", utf8_to_gbk_text("手机报价大全"), ""}});
    view.fit_list_columns();
    // Never narrower than 6 pixels per byte of the longest text plus 12 (wider where the
    // font needs it).
    QVERIFY(view.column_width(0) >= 6 * 6 + 12); // "100000" beats 序号 (4 bytes)
    QVERIFY(view.column_width(1) >= 12 * 6 + 12);
    QVERIFY(view.column_width(2) >= 12); // empty heading, empty cells
}

void list_model_test::fitted_columns_show_whole_texts_data()
{
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("cell");
    QTest::newRow("long_figure") << QStringLiteral("搜索量") << QStringLiteral("98765432109");
    QTest::newRow("date") << QStringLiteral("采集时间") << QStringLiteral("2014-05-06 07:08:09");
    QTest::newRow("domain") << QStringLiteral("真实链接") << QStringLiteral("www.wwwmmm.com");
    QTest::newRow("chinese") << QStringLiteral("网页标题")
                             << QStringLiteral("网页标题很长的一行字");
    QTest::newRow("wide_heading") << QStringLiteral("WWWWWWWWWW") << QStringLiteral("1");
}

// Every figure, date and domain is shown whole: no column is narrower than what the view's
// own delegate and header say they need.
void list_model_test::fitted_columns_show_whole_texts()
{
    QFETCH(QString, heading);
    QFETCH(QString, cell);
    list_view view(nullptr);
    view.resize(800, 300);
    view.show();
    view.add_column(utf8_to_gbk_text(heading.toStdString()), 50);
    view.model()->append_rows({{utf8_to_gbk_text(cell.toStdString())}});
    view.fit_list_columns();
    // The delegate's own measure of the cell (public on the item-view base class).
    const QAbstractItemView* cells = view.table();
    QVERIFY(view.column_width(0) >= cells->sizeHintForColumn(0));
    QVERIFY(view.column_width(0) >= view.table()->horizontalHeader()->sectionSizeHint(0));
}

// Columns fitted wider than the list bring the horizontal scroll bar: the last row of a list
// that showed its end is not left beneath it.
void list_model_test::last_row_stays_above_the_scroll_bar()
{
    list_view view(nullptr);
    view.resize(300, 200);
    view.show();
    view.add_column("a", 50);
    view.add_column("b", 50);
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 100; ++i)
        rows.push_back({std::to_string(i), std::string(120, 'x')});
    view.model()->append_rows(rows);
    QTRY_COMPARE(view.table()->model()->rowCount(), 100);
    // Scrolled to the end once the view has laid out its rows.
    QScrollBar* rows_bar = view.table()->verticalScrollBar();
    QTRY_VERIFY((view.scroll_to_row(99), rows_bar->maximum() > 0) &&
                rows_bar->value() == rows_bar->maximum());
    view.fit_list_columns();
    QTRY_VERIFY(view.table()->horizontalScrollBar()->isVisible());
    QTRY_VERIFY(view.table()->visualRect(view.model()->index(99, 0)).bottom() <
                view.table()->viewport()->height());
}

void list_model_test::display_texts()
{
    list_model model;
    model.add_column(utf8_to_gbk_text("网页标题"));
    model.append_rows({{utf8_to_gbk_text("手机 SEO工具")}, {"plain ascii"}});
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("网页标题"));
    QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("手机 SEO工具"));
    QCOMPARE(model.data(model.index(1, 0)).toString(), QStringLiteral("plain ascii"));
    QVERIFY(!model.data(model.index(0, 0), Qt::EditRole).isValid());
}

QTEST_MAIN(list_model_test)
#include "list_model_test.moc"
