// A report-style list view of the window: column headings, grid lines, full-row selection,
// read-only cells, over a list_model.
//
// The widget keeps the place the window gives it, even where that reaches below the tab
// control that holds it; the table inside takes only the part that can be seen, so that its
// scroll bars and last rows stay reachable.
//
// Window thread only.
#pragma once

#include <QWidget>

#include "app/list_model.h"

class QTableView;

namespace ciku
{

class list_view final : public QWidget
{
    Q_OBJECT
public:
    explicit list_view(QWidget* parent);

    list_model* model() const { return m_model; }
    QTableView* table() const { return m_table; }

    // Appends a column with its heading (default width 50) and then sets its width.
    int add_column(std::string heading, int width);
    int column_width(int column) const;
    void set_column_width(int column, int width);
    // Deletes every row; with remove_columns every column too.
    void clear_list(bool remove_columns);
    // Every column wide enough for its heading and every cell in the list's font (the text's
    // advance plus the cell margins), and never narrower than the byte length of its longest
    // text x 6 plus 12 pixels. A list that showed its last row still shows it afterwards.
    void fit_list_columns();
    void scroll_to_row(int row);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fit_table_to_visible_part();

    list_model* m_model;
    QTableView* m_table;
    bool m_keep_last_row = false; // see fit_list_columns
};

} // namespace ciku
