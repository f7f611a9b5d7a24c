/*
 * Builds the rank-history page's widgets at fixed positions and wires them so that a lookup fills
 * the two run choosers, a chooser change rebuilds the diff list, and a row selection redraws the
 * chart. look_up stores the trimmed domain in GBK in m_domain. show_diff and show_trend then query
 * with that copy, not with whatever the box holds now. show_diff ends by calling show_trend.
 * show_trend rebuilds m_tooltips in the order it appends points, which point_tooltip depends on,
 * and export_diff hands the table, as currently shown, to the callback.
 */
#include "app/history_page.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QTableWidget>
#include <QToolTip>
#include <QValueAxis>

#include <algorithm>

#include "app/qt_text.h"
#include "library/keyword_library.h"
#include "library/list_export.h"
#include "library/run_store.h"
#include "text/gbk_text.h"

namespace ciku
{
namespace
{

// Names and positions a newly created widget and returns the same pointer, typed as W, so
// creation, naming and geometry fit in one expression; the parent given to the widget's
// constructor owns it.
template <class W> W* place(W* widget, const char* name, int x, int y, int width, int height)
{
    widget->setObjectName(QString::fromUtf8(name));
    widget->setGeometry(x, y, width, height);
    return widget;
}

// Maps a change kind to the text colour of the row's first cell; same, and any value not listed,
// falls through to black.
QColor change_colour(rank_change change)
{
    switch (change) {
    case rank_change::added:
        return QColor(0, 140, 0);
    case rank_change::lost:
        return QColor(200, 0, 0);
    case rank_change::up:
        return QColor(0, 90, 200);
    case rank_change::down:
        return QColor(210, 120, 0);
    case rank_change::same:
        break;
    }
    return QColor(0, 0, 0);
}

// A cell that sorts by its number when it has one.
QTableWidgetItem* cell(const std::string& text, bool numeric)
{
    auto* item = new QTableWidgetItem;
    // A numeric cell stores a qlonglong as display data so sorting compares numbers, putting 9
    // before 10 where text order would not; an empty text stays text rather than going through
    // text_to_int, so it shows blank.
    if (numeric && !text.empty())
        item->setData(Qt::DisplayRole, static_cast<qlonglong>(text_to_int(text)));
    else
        item->setText(to_qstring(text));
    return item;
}

} // namespace

// The page widget parents every widget and this object too, so all of them go with the page;
// export_rows is kept for export_diff.
history_page::history_page(QWidget* page, keyword_library& library,
                           std::function<void(list_snapshot)> export_rows)
    : QObject(page), m_library(library), m_export_rows(std::move(export_rows))
{
    place(new QLabel(QStringLiteral("域名"), page), "标签_历史域名", 16, 32, 32, 24);
    m_domain_box = place(new QLineEdit(page), "编辑框_历史域名", 56, 32, 144, 24);
    m_site_box = place(new QComboBox(page), "组合框_历史站点", 208, 32, 88, 24);
    m_site_box->addItems(
        {QStringLiteral("晴岚"), QStringLiteral("站长工具"), QStringLiteral("去查网")});
    m_look_up_button =
        place(new QPushButton(QStringLiteral("查询"), page), "按钮_查询历史", 304, 32, 56, 24);
    place(new QLabel(QStringLiteral("对比"), page), "标签_对比批次", 368, 32, 32, 24);
    m_from_box = place(new QComboBox(page), "组合框_原批次", 400, 32, 160, 24);
    m_to_box = place(new QComboBox(page), "组合框_现批次", 568, 32, 160, 24);
    m_export_button =
        place(new QPushButton(QStringLiteral("导出"), page), "按钮_导出排名变化", 736, 32, 64, 24);

    m_list = place(new QTableWidget(page), "超级列表框_排名变化", 0, 64, 808, 240);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->verticalHeader()->setVisible(false);
    m_list->verticalHeader()->setDefaultSectionSize(20);

    // The chart view given this chart takes ownership of it.
    m_chart = new QChart;
    m_chart->legend()->hide();
    m_chart_view = place(new QChartView(m_chart, page), "图表_排名走势", 0, 308, 808, 260);
    m_chart_view->setRenderHint(QPainter::Antialiasing);

    // The button and Enter in the domain box both run the lookup; either chooser changing
    // recomputes the diff; a selection change redraws the trend.
    connect(m_look_up_button, &QPushButton::clicked, this, &history_page::look_up);
    connect(m_domain_box, &QLineEdit::returnPressed, this, &history_page::look_up);
    connect(m_from_box, &QComboBox::currentIndexChanged, this, &history_page::show_diff);
    connect(m_to_box, &QComboBox::currentIndexChanged, this, &history_page::show_diff);
    connect(m_list, &QTableWidget::itemSelectionChanged, this, &history_page::show_trend);
    connect(m_export_button, &QPushButton::clicked, this, &history_page::export_diff);
}

std::string history_page::site() const
{
    static const char* codes[] = {"a", "b", "c"};
    // The clamp keeps index -1 (empty chooser) inside the array, where it reads as the first code.
    return codes[std::clamp(m_site_box->currentIndex(), 0, 2)];
}

void history_page::resize_to(int width, int page_height)
{
    // The list gets 45% of the height below the 64-pixel toolbar and the chart the rest less a
    // 4-pixel gap, each at least 120 tall: page_height 600 gives 536 * 45 / 100 = 241 for the list
    // and 536 - 241 - 4 = 291 for the chart.
    const int list_height = std::max(120, (page_height - 64) * 45 / 100);
    m_list->setGeometry(0, 64, width - 20, list_height);
    m_chart_view->setGeometry(0, 64 + list_height + 4, width - 20,
                              std::max(120, page_height - 64 - list_height - 4));
}

void history_page::look_up()
{
    // The domain is fixed here; later diffs and trends use this copy even if the box is edited
    // afterwards.
    m_domain = to_gbk(m_domain_box->text().trimmed());
    const auto runs = domain_runs(m_library, m_domain, site());
    // The blockers keep clear, addItem and setCurrentIndex from firing show_diff on every change;
    // the single explicit call at the end runs once, with both choosers set.
    QSignalBlocker block_from(m_from_box);
    QSignalBlocker block_to(m_to_box);
    m_from_box->clear();
    m_to_box->clear();
    for (const domain_run& run : runs) {
        // An entry shows id, start time and state caption, and a state text that
        // run_state_from_text does not recognise is captioned as stopped; the id goes into the
        // item data that show_diff reads back.
        const QString text = QStringLiteral("#%1 %2 %3")
                                 .arg(run.id)
                                 .arg(to_qstring(run.started))
                                 .arg(to_qstring(run_state_caption(
                                     run_state_from_text(run.state).value_or(run_state::stopped))));
        m_from_box->addItem(text, static_cast<qlonglong>(run.id));
        m_to_box->addItem(text, static_cast<qlonglong>(run.id));
    }
    // The last two finished runs, else the last two runs.
    std::vector<int> finished;
    for (size_t i = 0; i < runs.size(); ++i)
        if (runs[i].state == "done")
            finished.push_back(static_cast<int>(i));
    const int count = static_cast<int>(runs.size());
    // With states [done, done, failed, done], finished holds 0, 1, 3, so from is 1 and to is 3;
    // with fewer than two finished runs the last two rows are chosen, one run gives 0 for both,
    // and no runs gives 0 and -1 on empty choosers.
    int from = count >= 2 ? count - 2 : 0, to = count - 1;
    if (finished.size() >= 2) {
        from = finished[finished.size() - 2];
        to = finished.back();
    }
    m_from_box->setCurrentIndex(from);
    m_to_box->setCurrentIndex(to);
    show_diff();
}

void history_page::show_diff()
{
    // Sorting stays off while rows are filled: with it on, each setItem could move the row and
    // later cells would land in another row.
    m_list->setSortingEnabled(false);
    m_list->clear();
    m_list->setRowCount(0);
    run_diff diff;
    // Without a run on each side the diff stays default-constructed and the table shows whatever
    // diff_table makes of it.
    if (m_from_box->currentIndex() >= 0 && m_to_box->currentIndex() >= 0)
        diff = diff_runs(m_library, m_domain, m_from_box->currentData().toLongLong(),
                         m_to_box->currentData().toLongLong());
    const history_table table = diff_table(diff);
    m_list->setColumnCount(static_cast<int>(table.headings.size()));
    QStringList headings;
    for (const auto& heading : table.headings)
        headings << to_qstring(heading);
    m_list->setHorizontalHeaderLabels(headings);
    m_list->setRowCount(static_cast<int>(table.rows.size()));
    // Columns 2 to 5 sort as numbers; the c < 8 test keeps any further column as text and inside
    // the array.
    static const bool numeric[] = {false, false, true, true, true, true, false, false};
    for (int r = 0; r < static_cast<int>(table.rows.size()); ++r) {
        const QColor colour = change_colour(diff.rows[static_cast<size_t>(r)].change);
        for (int c = 0; c < static_cast<int>(table.rows[static_cast<size_t>(r)].size()); ++c) {
            QTableWidgetItem* item = cell(
                table.rows[static_cast<size_t>(r)][static_cast<size_t>(c)], c < 8 && numeric[c]);
            if (c == 0)
                item->setForeground(colour);
            m_list->setItem(r, c, item);
        }
    }
    // Turning sorting back on re-sorts by the current sort column, so a sort the user chose
    // survives the rebuild.
    m_list->setSortingEnabled(true);
    m_list->resizeColumnsToContents();
    // clear dropped the selection, so this empties the chart.
    show_trend();
}

void history_page::show_trend()
{
    // removeAllSeries deletes the old series, and their hover connections go with them.
    m_chart->removeAllSeries();
    for (QAbstractAxis* axis : m_chart->axes())
        m_chart->removeAxis(axis);
    m_tooltips.clear();
    const auto selected = m_list->selectedItems();
    if (selected.isEmpty()) {
        m_chart->setTitle(QString());
        return;
    }
    const int row = selected.front()->row();
    // Column 1 holds the keyword; its shown text goes back to GBK for the query.
    const QString keyword = m_list->item(row, 1)->text();
    const auto points = keyword_trend(m_library, m_domain, to_gbk(keyword), site());
    m_chart->setTitle(keyword + QStringLiteral(" 排名走势"));

    auto* line = new QLineSeries;
    auto* best = new QScatterSeries;
    best->setName(QStringLiteral("最佳排名"));
    best->setColor(QColor(220, 0, 0));
    best->setMarkerSize(12);
    // A low of 0 means no rank seen yet; for ranks 7, 3, 12, low becomes 3 and high 12. Runs
    // without a rank do not count.
    int64_t low = 0, high = 0;
    for (const auto& point : points)
        if (point.rank) {
            low = low == 0 ? *point.rank : std::min(low, *point.rank);
            high = std::max(high, *point.rank);
        }
    for (size_t i = 0; i < points.size(); ++i) {
        const auto& point = points[i];
        if (!point.rank)
            continue;
        // X is the run's 1-based position among all points, rankless ones included, so a missing
        // rank leaves a gap rather than shifting later runs.
        const QPointF at(static_cast<double>(i + 1), static_cast<double>(*point.rank));
        line->append(at);
        // m_tooltips grows only for plotted points, so its index i is the line's point i, not the
        // run position.
        m_tooltips.push_back(QStringLiteral("%1  排名 %2\n%3")
                                 .arg(to_qstring(point.started))
                                 .arg(*point.rank)
                                 .arg(to_qstring(point.link)));
        // Every point that ties the lowest rank is marked, so a best rank reached twice gets two
        // markers.
        if (*point.rank == low)
            best->append(at);
    }
    m_chart->addSeries(line);
    m_chart->addSeries(best);

    auto* x_axis = new QValueAxis;
    // Half a unit each side keeps the first and last runs off the edges: 5 points give 0.5 to 5.5.
    x_axis->setRange(0.5, static_cast<double>(points.size()) + 0.5);
    // A tick on every run (the nth point is the nth run, oldest first).
    x_axis->setTickType(QValueAxis::TicksDynamic);
    x_axis->setTickAnchor(1);
    // Integer division: fewer than 20 runs tick every run, 20 to 29 every second one, which keeps
    // about ten labels.
    x_axis->setTickInterval(std::max<double>(1, static_cast<double>(points.size() / 10)));
    x_axis->setLabelFormat(QStringLiteral("%d"));
    x_axis->setTitleText(QStringLiteral("批次（按时间）"));
    auto* y_axis = new QValueAxis;
    // Rank 1 on top; the axis covers the keyword's own range with a place to spare each way.
    y_axis->setReverse(true);
    // Ranks 3 to 12 give an axis of 2 to 13 with a tick every (12 - 3) / 8 = 1; with rank 1 the
    // end stops at 0.5, and with no ranked point the range is 0.5 to 1.
    y_axis->setRange(std::max<double>(0.5, static_cast<double>(low) - 1),
                     static_cast<double>(high) + 1);
    y_axis->setTickType(QValueAxis::TicksDynamic);
    y_axis->setTickAnchor(1);
    y_axis->setTickInterval(std::max<double>(1, static_cast<double>((high - low) / 8)));
    y_axis->setLabelFormat(QStringLiteral("%d"));
    m_chart->addAxis(x_axis, Qt::AlignBottom);
    m_chart->addAxis(y_axis, Qt::AlignLeft);
    // Both series share both axes, so the markers sit on the line's points.
    for (QAbstractSeries* series :
         {static_cast<QAbstractSeries*>(line), static_cast<QAbstractSeries*>(best)}) {
        series->attachAxis(x_axis);
        series->attachAxis(y_axis);
    }
    best->setPointLabelsFormat(QStringLiteral("最佳 @yPoint"));
    best->setPointLabelsVisible(true);

    // The tooltip of the point under the pointer: the points were appended in order.
    auto show_tip = [this, line](const QPointF& point, bool state) {
        if (!state) {
            QToolTip::hideText();
            return;
        }
        // Matching by x also serves the markers, since each marker was appended at the coordinates
        // of a line point; the index found is the tooltip index.
        const auto& at = line->points();
        for (int i = 0; i < at.size(); ++i)
            if (qFuzzyCompare(at[i].x(), point.x()))
                QToolTip::showText(QCursor::pos(), point_tooltip(i), m_chart_view);
    };
    line->setPointsVisible(true);
    connect(line, &QLineSeries::hovered, this, show_tip);
    connect(best, &QScatterSeries::hovered, this, show_tip);
}

QString history_page::point_tooltip(int i) const
{
    // An index outside the plotted points, such as -1, gives an empty string.
    return i >= 0 && i < static_cast<int>(m_tooltips.size()) ? m_tooltips[static_cast<size_t>(i)]
                                                             : QString();
}

void history_page::export_diff()
{
    // With no rows the callback is not called at all.
    if (m_list->rowCount() == 0)
        return;
    // The rows in the order the list shows them now.
    list_snapshot snapshot;
    for (int c = 0; c < m_list->columnCount(); ++c)
        snapshot.headings.push_back(to_gbk(m_list->horizontalHeaderItem(c)->text()));
    for (int r = 0; r < m_list->rowCount(); ++r) {
        std::vector<std::string> cells;
        for (int c = 0; c < m_list->columnCount(); ++c) {
            const QTableWidgetItem* item = m_list->item(r, c);
            cells.push_back(item ? to_gbk(item->text()) : std::string());
        }
        snapshot.rows.push_back(std::move(cells));
    }
    m_export_rows(std::move(snapshot));
}

} // namespace ciku
