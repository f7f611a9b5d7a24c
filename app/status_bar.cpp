#include "app/status_bar.h"

#include <QMouseEvent>

#include "app/qt_text.h"

namespace ciku
{

status_bar::status_bar(QWidget* parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("状态栏"));
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    setIndent(4);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("单击打开日志 ciku.log"));
    refresh();
}

QString status_bar::text_of(run_kind kind) const
{
    const state& s = m_states[static_cast<size_t>(kind)];
    if (!s.seen)
        return {};
    const QString name =
        kind == run_kind::baidu ? QStringLiteral("百度结果采集") : QStringLiteral("关键词采集");
    QString text = name + QStringLiteral("：") + to_qstring(progress_text(s.progress));
    // The end states name the latest reason too, so a short list explains itself.
    const bool ended = s.progress.state == run_progress::phase::done ||
                       s.progress.state == run_progress::phase::stopped;
    if (ended && !s.progress.reason.empty())
        text += QStringLiteral("  最近原因：") + to_qstring(s.progress.reason);
    return text;
}

void status_bar::show_progress(run_kind kind, const run_progress& progress)
{
    state& s = m_states[static_cast<size_t>(kind)];
    s.seen = true;
    s.progress = progress;
    m_last = kind;
    refresh();
}

void status_bar::show_reason(run_kind kind, const std::string& gbk_text)
{
    state& s = m_states[static_cast<size_t>(kind)];
    s.seen = true;
    s.progress.reason = gbk_text;
    m_last = kind;
    refresh();
}

void status_bar::show_stopped(run_kind kind)
{
    state& s = m_states[static_cast<size_t>(kind)];
    if (!s.seen || s.progress.state == run_progress::phase::done)
        return;
    s.progress.state = run_progress::phase::stopped;
    s.progress.wait_seconds = 0;
    m_last = kind;
    refresh();
}

void status_bar::reset(run_kind kind)
{
    m_states[static_cast<size_t>(kind)] = state{};
    refresh();
}

void status_bar::follow_page(int page)
{
    m_page = page;
    refresh();
}

void status_bar::refresh()
{
    if (m_page == 0)
        m_shown = run_kind::baidu;
    else if (m_page == 1)
        m_shown = run_kind::rank_words;
    else
        m_shown = m_last;
    const QString shown = text_of(m_shown);
    setText(shown.isEmpty() ? QStringLiteral("就绪") : shown);
}

void status_bar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit clicked();
    QLabel::mousePressEvent(event);
}

} // namespace ciku
