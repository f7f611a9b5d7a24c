#include "app/list_view.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>

#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

#include "app/qt_text.h"

namespace ciku
{

namespace
{
constexpr int default_column_width = 50;

// The width of GBK texts in the list's font, as the sum of the advances of their characters
// (kerning only ever narrows a text). Advances are looked up once per character, so a
// million cells cost a pass over their bytes.
class text_width_meter
{
public:
    explicit text_width_meter(const QFontMetrics& metrics)
        : m_metrics(metrics), m_single(256, -1), m_double(65536, -1)
    {
    }

    int operator()(std::string_view gbk)
    {
        int width = 0;
        for (size_t i = 0; i < gbk.size();) {
            const auto first = static_cast<unsigned char>(gbk[i]);
            const bool lead = first >= 0x81 && first <= 0xFE && i + 1 < gbk.size();
            if (!lead) {
                width += cached(m_single[first], gbk.substr(i, 1));
                ++i;
                continue;
            }
            const auto second = static_cast<unsigned char>(gbk[i + 1]);
            if (second >= '0' && second <= '9' && i + 3 < gbk.size()) {
                // A four-byte form: rare enough to measure each time.
                width += advance(gbk.substr(i, 4));
                i += 4;
                continue;
            }
            width += cached(m_double[static_cast<size_t>(first) << 8 | second], gbk.substr(i, 2));
            i += 2;
        }
        return width;
    }

private:
    int cached(int& slot, std::string_view character)
    {
        if (slot < 0)
            slot = advance(character);
        return slot;
    }
    int advance(std::string_view character) const
    {
        return m_metrics.horizontalAdvance(to_qstring(character));
    }

    QFontMetrics m_metrics;
    std::vector<int> m_single;
    std::vector<int> m_double;
};
} // namespace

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

    // After a fit that found the list showing its last row, a change of the scrolling range
    // (the horizontal scroll bar coming or going) scrolls back to the end, until the list is
    // scrolled anywhere else.
    QScrollBar* rows_bar = m_table->verticalScrollBar();
    connect(rows_bar, &QScrollBar::rangeChanged, this, [this, rows_bar](int, int maximum) {
        if (m_keep_last_row)
            rows_bar->setValue(maximum);
    });
    connect(rows_bar, &QScrollBar::valueChanged, this, [this, rows_bar](int value) {
        if (value != rows_bar->maximum())
            m_keep_last_row = false;
    });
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
    m_keep_last_row = false;
    m_model->clear(remove_columns);
}

void list_view::fit_list_columns()
{
    m_model->announce_rows();
    QScrollBar* rows_bar = m_table->verticalScrollBar();
    const bool showing_last_row =
        m_model->rowCount() > 0 && rows_bar->value() == rows_bar->maximum();

    text_width_meter width_of(QFontMetrics(m_table->font()));
    // What a cell needs around its text: the text margin on both sides, and the grid line.
    const int cell_margins =
        2 * (m_table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_table) + 1) + 1;
    QHeaderView* header = m_table->horizontalHeader();
    const std::vector<int> widest = m_model->widest_cells(std::ref(width_of));
    for (int column = 0; column < m_model->columnCount(); ++column) {
        const int floor = static_cast<int>(m_model->longest_text(column)) * 6 + 12;
        const auto c = static_cast<size_t>(column);
        const int cells =
            m_model->rowCount() > 0 && c < widest.size() ? widest[c] + cell_margins : 0;
        set_column_width(column, std::max({floor, cells, header->sectionSizeHint(column)}));
    }

    // Wider columns may bring the horizontal scroll bar, which would cover the last row: a
    // list that showed its end keeps showing it once the view has laid itself out again.
    m_keep_last_row = showing_last_row;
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
