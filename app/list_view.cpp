#include "app/list_view.h"

#include <QEvent>
#include <QHeaderView>
#include <QTableView>

#include <algorithm>

namespace ciku
{

namespace
{
constexpr int default_column_width = 50;
}

list_view::list_view(QWidget* parent)
    : QWidget(parent), m_model(new list_model(this)), m_table(new QTableView(this))
{
    m_table->setModel(m_model);
    m_table->setShowGrid(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->setCornerButtonEnabled(false);

    auto* rows = m_table->verticalHeader();
    rows->hide();
    // Uniform row heights keep a list of a million rows cheap to lay out and scroll.
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(m_table->fontMetrics().height() + 5);

    auto* columns = m_table->horizontalHeader();
    columns->setDefaultSectionSize(default_column_width);
    columns->setMinimumSectionSize(0);
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setStretchLastSection(false);
    columns->setHighlightSections(false);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    if (parent)
        parent->installEventFilter(this);
}

int list_view::add_column(std::string heading, int width)
{
    int column = m_model->add_column(std::move(heading));
    m_table->horizontalHeader()->resizeSection(column, default_column_width);
    set_column_width(column, width);
    return column;
}

int list_view::column_width(int column) const
{
    return m_table->horizontalHeader()->sectionSize(column);
}

void list_view::set_column_width(int column, int width)
{
    if (column >= 0 && column < m_model->columnCount())
        m_table->horizontalHeader()->resizeSection(column, std::max(0, width));
}

void list_view::clear_list(bool remove_columns)
{
    m_model->clear(remove_columns);
}

void list_view::fit_list_columns()
{
    m_model->announce_rows();
    for (int column = 0; column < m_model->columnCount(); ++column) {
        set_column_width(column, static_cast<int>(m_model->longest_text(column)) * 6 + 12);
    }
}

void list_view::scroll_to_row(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    m_table->scrollTo(m_model->index(row, 0));
}

void list_view::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fit_table_to_visible_part();
}

void list_view::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    fit_table_to_visible_part();
}

bool list_view::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        fit_table_to_visible_part();
    return QWidget::eventFilter(watched, event);
}

void list_view::fit_table_to_visible_part()
{
    // The part of this widget inside every ancestor up to the window.
    QRect visible(QPoint(0, 0), size());
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        visible &= QRect(mapFrom(ancestor, QPoint(0, 0)), ancestor->size());
        if (ancestor->isWindow())
            break;
    }
    int height = visible.isEmpty() ? 0 : std::min(this->height(), visible.bottom() + 1);
    if (height <= 0)
        height = this->height();
    m_table->setGeometry(0, 0, width(), height);
}

} // namespace ciku
