/*
 * Keeps one progress state per run kind and puts into the label either the window's notice or the
 * state of the kind picked by the page in front. Every show_ method, reset and follow_page updates
 * fields and then calls refresh, which alone sets the text. Progress, reason, note, reset and page
 * changes clear the notice first, so a notice lasts until one of them comes. A notice with a link
 * is shown as rich text, and link hovering decides whether a press reports clicked or
 * link_clicked.
 */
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
    setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    // linkHovered passes an empty string when the pointer leaves the link, so this tracks whether
    // a press lands on it.
    connect(this, &QLabel::linkHovered, this,
            [this](const QString& link) { m_on_link = !link.isEmpty(); });
    // The activated link's text is ignored; the stored QUrl is reported as it was given.
    connect(this, &QLabel::linkActivated, this, [this](const QString&) {
        m_on_link = false;
        emit link_clicked(m_notice_link);
    });
    refresh();
}

void status_bar::show_notice(const QString& text, const QUrl& link, const QString& link_caption)
{
    m_notice = text;
    m_notice_link = link;
    m_notice_link_caption = link_caption;
    refresh();
}

QString status_bar::notice() const
{
    // Plain text: with a link, its caption follows after two spaces, so text A with caption B
    // gives "A  B".
    if (m_notice.isEmpty() || m_notice_link.isEmpty())
        return m_notice;
    return m_notice + QStringLiteral("  ") + m_notice_link_caption;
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
    if (!s.note.isEmpty())
        text += QStringLiteral("  ") + s.note;
    return text;
}

void status_bar::show_run_note(run_kind kind, const QString& note)
{
    m_notice.clear();
    state& s = m_states[static_cast<size_t>(kind)];
    s.seen = true;
    s.note = note;
    m_last = kind;
    refresh();
}

void status_bar::show_progress(run_kind kind, const run_progress& progress)
{
    m_notice.clear();
    state& s = m_states[static_cast<size_t>(kind)];
    s.seen = true;
    s.progress = progress;
    m_last = kind;
    refresh();
}

void status_bar::show_reason(run_kind kind, const std::string& gbk_text)
{
    m_notice.clear();
    state& s = m_states[static_cast<size_t>(kind)];
    s.seen = true;
    s.progress.reason = gbk_text;
    m_last = kind;
    refresh();
}

void status_bar::show_stopped(run_kind kind)
{
    state& s = m_states[static_cast<size_t>(kind)];
    // A kind that never reported has nothing to mark, and a run that already finished keeps 完成
    // rather than turning into 已停止.
    if (!s.seen || s.progress.state == run_progress::phase::done)
        return;
    m_notice.clear();
    s.progress.state = run_progress::phase::stopped;
    s.progress.wait_seconds = 0;
    m_last = kind;
    refresh();
}

void status_bar::reset(run_kind kind)
{
    m_notice.clear();
    // Note and reason go with the state, and an unseen kind yields no text, so the bar falls back
    // to 就绪 while that kind is in front.
    m_states[static_cast<size_t>(kind)] = state{};
    refresh();
}

void status_bar::follow_page(int page)
{
    m_notice.clear();
    m_page = page;
    refresh();
}

void status_bar::refresh()
{
    // Pages 0 and 1 pin their own kind; any other page shows the kind that changed last.
    if (m_page == 0)
        m_shown = run_kind::baidu;
    else if (m_page == 1)
        m_shown = run_kind::rank_words;
    else
        m_shown = m_last;
    if (!m_notice.isEmpty()) {
        if (m_notice_link.isEmpty()) {
            setTextFormat(Qt::PlainText);
            setText(m_notice);
        } else {
            setTextFormat(Qt::RichText);
            // Each piece is HTML-escaped so the notice, the address and the caption can't break
            // the markup.
            setText(m_notice.toHtmlEscaped() + QStringLiteral("&nbsp;&nbsp;<a href=\"") +
                    QString::fromUtf8(m_notice_link.toEncoded()).toHtmlEscaped() +
                    QStringLiteral("\">") + m_notice_link_caption.toHtmlEscaped() +
                    QStringLiteral("</a>"));
        }
        // The text under the pointer was just replaced, so no link counts as hovered until
        // linkHovered reports one again.
        m_on_link = false;
        return;
    }
    setTextFormat(Qt::PlainText);
    const QString shown = text_of(m_shown);
    setText(shown.isEmpty() ? QStringLiteral("就绪") : shown);
}

void status_bar::mousePressEvent(QMouseEvent* event)
{
    // A click on the notice's link opens what it points at, not the log.
    if (event->button() == Qt::LeftButton && !m_on_link)
        emit clicked();
    QLabel::mousePressEvent(event);
}

} // namespace ciku
