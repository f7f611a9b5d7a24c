// The window's tab control: a tab bar over pages that each cover the whole control, so that a
// page's controls are placed relative to the control's own top-left corner, tab bar included
// (a control at y 32 sits 32 pixels below the control's top edge). Only the current page is
// shown; the tab bar stays above the pages.
//
// Window thread only.
#pragma once

#include <QWidget>

#include <vector>

class QTabBar;

namespace ciku
{

class tab_control final : public QWidget
{
    Q_OBJECT
public:
    explicit tab_control(QWidget* parent);

    // Appends a page with its tab text; the first page becomes the current one.
    QWidget* add_page(const QString& text);
    QWidget* page(int index) const;
    int count() const { return static_cast<int>(m_pages.size()); }
    int current_index() const;
    void set_current_index(int index);
    QTabBar* tab_bar() const { return m_tab_bar; }

signals:
    void current_changed(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void show_current_page();
    void place_children();

    QTabBar* m_tab_bar;
    std::vector<QWidget*> m_pages;
};

} // namespace ciku
