// The window's fourth page, 排名历史: a domain's runs compared. The domain box, the site choice
// and the 查询 button fill the two run choosers (the last two finished runs chosen); the list
// shows the diff of the two (sortable by any column, exportable, 新增 / 消失 / 上升 / 下降
// coloured), and the chart under it the rank of the selected keyword over every run of the
// domain: rank 1 on top, the axis zoomed to the keyword's own range, the best rank marked, each
// point's real link in its tooltip.
//
// Window thread only; the queries are short reads of the library (indexed).
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

#include "history/run_history.h"
#include "library/list_export.h"

class QChart;
class QChartView;
class QComboBox;
class QLineEdit;
class QLineSeries;
class QPushButton;
class QScatterSeries;
class QTableWidget;
class QWidget;

namespace ciku
{

class keyword_library;

class history_page final : public QObject
{
    Q_OBJECT
public:
    // export_rows: the window's export of a list (file dialog, writer, message).
    history_page(QWidget* page, keyword_library& library,
                 std::function<void(list_snapshot)> export_rows);

    // The 查询 click: the domain's runs into the choosers, then the diff.
    void look_up();
    // The list of the chosen runs' diff.
    void show_diff();
    // The chart of the selected keyword.
    void show_trend();
    void export_diff();
    // Fits the list and the chart to the page's width and height.
    void resize_to(int width, int page_height);

    QTableWidget* list() const { return m_list; }
    QChart* chart() const { return m_chart; }
    // The tooltip of the chart's point i (its run's time, rank and real link).
    QString point_tooltip(int i) const;

private:
    std::string site() const;

    keyword_library& m_library;
    std::function<void(list_snapshot)> m_export_rows;
    QLineEdit* m_domain_box;
    QComboBox* m_site_box;
    QPushButton* m_look_up_button;
    QComboBox* m_from_box;
    QComboBox* m_to_box;
    QPushButton* m_export_button;
    QTableWidget* m_list;
    QChartView* m_chart_view;
    QChart* m_chart;
    std::string m_domain; // as looked up (GBK)
    std::vector<QString> m_tooltips;
};

} // namespace ciku
