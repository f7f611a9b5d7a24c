/*
 * Draws a tab bar over a stack of pages that each take the control's whole rectangle, shows only
 * the page of the current tab, and paints the style's tab-widget frame beneath the bar. add_page
 * and resizes lay out the children through place_children; tab changes and additions go through
 * show_current_page, which also raises the bar over the pages again.
 */
#include "app/tab_control.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>

namespace ciku
{

tab_control::tab_control(QWidget* parent) : QWidget(parent), m_tab_bar(new QTabBar(this))
{
    // The control paints its own pane frame, so the bar's base line is off and tabs keep their
    // natural width.
    m_tab_bar->setDrawBase(false);
    m_tab_bar->setExpanding(false);
    m_tab_bar->setFocusPolicy(Qt::TabFocus);
    connect(m_tab_bar, &QTabBar::currentChanged, this, [this](int index) {
        show_current_page();
        emit current_changed(index);
    });
}

QWidget* tab_control::add_page(const QString& text)
{
    auto* page = new QWidget(this);
    // Named by index before it is appended, so the first page is page_0.
    page->setObjectName(QStringLiteral("page_%1").arg(m_pages.size()));
    m_pages.push_back(page);
    // Adding the first tab makes it current and emits currentChanged, which shows the page.
    m_tab_bar->addTab(text);
    place_children();
    show_current_page();
    return page;
}

QWidget* tab_control::page(int index) const
{
    return index >= 0 && index < count() ? m_pages[static_cast<size_t>(index)] : nullptr;
}

int tab_control::current_index() const
{
    return m_tab_bar->currentIndex();
}

void tab_control::set_current_index(int index)
{
    m_tab_bar->setCurrentIndex(index);
}

void tab_control::show_current_page()
{
    int current = m_tab_bar->currentIndex();
    for (int i = 0; i < count(); ++i)
        m_pages[static_cast<size_t>(i)]->setVisible(i == current);
    // Pages are siblings created after the bar and would otherwise be stacked over it.
    m_tab_bar->raise();
}

void tab_control::place_children()
{
    QSize bar = m_tab_bar->sizeHint();
    // The bar keeps its preferred height and is cut to the control's width when the control is
    // narrower.
    m_tab_bar->setGeometry(0, 0, std::min(bar.width(), width()), bar.height());
    for (auto* page : m_pages)
        page->setGeometry(rect());
    m_tab_bar->raise();
}

void tab_control::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place_children();
}

void tab_control::paintEvent(QPaintEvent*)
{
    // The pane frame below the tabs, drawn as the style draws a tab widget's.
    QStyleOptionTabWidgetFrame option;
    option.initFrom(this);
    option.shape = QTabBar::RoundedNorth;
    option.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    option.tabBarSize = m_tab_bar->size();
    option.tabBarRect = m_tab_bar->geometry();
    int current = m_tab_bar->currentIndex();
    if (current >= 0)
        option.selectedTabRect = m_tab_bar->tabRect(current).translated(m_tab_bar->pos());
    int overlap = style()->pixelMetric(QStyle::PM_TabBarBaseOverlap, nullptr, this);
    // The frame starts where the bar ends less the style's overlap: a 26-pixel bar with overlap 2
    // starts it at y 24, so the selected tab joins the frame.
    option.rect = rect().adjusted(0, m_tab_bar->height() - overlap, 0, 0);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &option, &painter, this);
}

} // namespace ciku
