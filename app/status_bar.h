// The line under the guide page: where the window's runs stand (domain i/n, page p/P, a
// pause, then 完成 or 已停止 with the rows and reasons) and the latest reason why a step
// produced nothing. It keeps one state per run kind and shows the one of the page in front
// (the library page shows whichever changed last). Clicking it opens the log.
//
// Window thread only.
#pragma once

#include <QLabel>
#include <QUrl>

#include <array>

#include "run/reasons.h"

namespace ciku
{

class status_bar final : public QLabel
{
    Q_OBJECT
public:
    enum class run_kind { baidu, rank_words };
    static constexpr int height_px = 22;

    explicit status_bar(QWidget* parent);

    void show_progress(run_kind kind, const run_progress& progress);
    void show_reason(run_kind kind, const std::string& gbk_text);
    // A run was stopped by its stop button: 已停止 with what it had listed and reported.
    void show_stopped(run_kind kind);
    // A run is starting: its state is forgotten.
    void reset(run_kind kind);
    // The page in front (0 Baidu, 1 rank words, 2 library).
    void follow_page(int page);

    // The text shown for a kind, as the bar would show it.
    QString text_of(run_kind kind) const;

    // A note of the window about a run of the kind, kept with its state until the kind's next
    // run starts (reset).
    void show_run_note(run_kind kind, const QString& note);

    // A notice of the window itself (an import, an export, a filter, something the user must
    // do by hand), shown until a run's state or the page in front changes. With a link, the
    // link's caption follows the text and clicking it reports link_clicked instead of clicked.
    void show_notice(const QString& text, const QUrl& link = {}, const QString& link_caption = {});
    // The notice shown now, as plain text (empty when none).
    QString notice() const;

signals:
    void clicked();
    void link_clicked(const QUrl& link);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    struct state {
        bool seen = false;
        run_progress progress;
        QString note;
    };
    void refresh();

    QString m_notice;
    QUrl m_notice_link;
    QString m_notice_link_caption;
    bool m_on_link = false; // the pointer is over the notice's link
    std::array<state, 2> m_states;
    run_kind m_shown = run_kind::baidu;
    run_kind m_last = run_kind::baidu;
    int m_page = 0;
};

} // namespace ciku
