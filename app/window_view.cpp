/*
 * Carries view calls to the window in two ways. window_controls acts directly on the window's
 * widgets and is used on the window thread; window_run_view is used from a run's worker, posts
 * each call to the window thread as a queued call and blocks until it is applied or the run is
 * stopped. The shared link holds the highest applied serial, a stopped flag, a condition variable
 * and the run's open message boxes. The stop callback and the destructor set the flag, so queued
 * calls do nothing and waiting workers return fallback values.
 */
#include "app/window_view.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QUrl>

#include "app/list_view.h"
#include "app/main_window.h"
#include "app/qt_text.h"
#include "app/status_bar.h"
#include "app/window_dialogs.h"

namespace ciku
{

std::string window_controls::text(control_id box)
{
    // A control that is missing or is not a line edit reads as empty.
    auto* edit = qobject_cast<QLineEdit*>(m_window.control(box));
    return edit ? to_gbk(edit->text()) : std::string();
}

bool window_controls::ticked(control_id box)
{
    // A missing control or one that is not a button counts as unticked.
    auto* button = qobject_cast<QAbstractButton*>(m_window.control(box));
    return button && button->isChecked();
}

void window_controls::set_enabled(control_id control, bool enabled)
{
    if (auto* widget = m_window.control(control))
        widget->setEnabled(enabled);
}

void window_controls::set_caption(control_id label, const std::string& text)
{
    if (auto* widget = qobject_cast<QLabel*>(m_window.control(label)))
        widget->setText(to_qstring(text));
}

void window_controls::set_focus(control_id control)
{
    if (auto* widget = m_window.control(control))
        widget->setFocus(Qt::OtherFocusReason);
}

void window_controls::clear_list(list_id list, bool remove_columns)
{
    m_window.list(list)->clear_list(remove_columns);
}

void window_controls::add_column(list_id list, const std::string& heading, int width)
{
    m_window.list(list)->add_column(heading, width);
}

int window_controls::append_row(list_id list)
{
    return m_window.list(list)->model()->append_row();
}

void window_controls::set_row(list_id list, int row, const std::vector<std::string>& cells)
{
    auto* view = m_window.list(list);
    view->model()->set_cells(row, cells);
    // Each update scrolls to the changed row, so the list follows the row written last.
    view->scroll_to_row(row);
}

void window_controls::append_rows(list_id list, std::vector<std::vector<std::string>> rows)
{
    m_window.list(list)->model()->append_rows(rows);
}

void window_controls::fit_columns(list_id list)
{
    m_window.list(list)->fit_list_columns();
}

void window_controls::message(const std::string& text, const std::string& caption)
{
    m_window.dialogs().message(to_qstring(text), to_qstring(caption));
}

void window_controls::browse(const std::string& url)
{
    // Where no browser can be started, the address stays in view so it can be opened by hand.
    if (!m_window.dialogs().open_url(QUrl(to_qstring(url), QUrl::TolerantMode)))
        m_window.bar()->show_notice(QStringLiteral("无法打开浏览器，请手动打开：") +
                                    to_qstring(url));
}

void window_controls::report_reason(reason_code, const std::string& text, const std::string&)
{
    // The code and the third argument are not used; these direct calls always report under the
    // rank words kind.
    m_window.bar()->show_reason(status_bar_kind::rank_words, text);
}

void window_controls::report_progress(const run_progress& progress)
{
    m_window.bar()->show_progress(status_bar_kind::rank_words, progress);
}

void window_run_view::link::complete(uint64_t serial)
{
    {
        std::lock_guard lock(mutex);
        // max keeps the mark from going back, so a waiter for serial n is released once n or any
        // later call has completed.
        completed = std::max(completed, serial);
    }
    done.notify_all();
}

void window_run_view::on_stop::operator()() const noexcept
{
    {
        std::lock_guard lock(shared->mutex);
        // Set while holding the mutex so a worker between its predicate check and its wait cannot
        // miss the notify.
        shared->stopped.store(true);
    }
    shared->done.notify_all();
    // The run's message box goes with the stop; on the window thread this closes it at once.
    QMetaObject::invokeMethod(
        window,
        [link = shared] {
            // Taken out of the link before any box closes, so the link's list is left empty.
            auto boxes = std::move(link->boxes);
            for (auto& box : boxes)
                if (box)
                    box->close();
        },
        Qt::AutoConnection);
}

window_run_view::window_run_view(main_window& window, run_guard& guard, status_bar_kind kind)
    : m_window(window), m_kind(kind), m_link(std::make_shared<link>())
{
    m_stop_callback.emplace(guard.token(), on_stop{m_link, &window});
}

window_run_view::~window_run_view()
{
    // The callback goes first so on_stop cannot run while the view is being destroyed.
    m_stop_callback.reset();
    // Anything still queued for this run has nobody waiting for it any more.
    {
        std::lock_guard lock(m_link->mutex);
        // Marked stopped so calls still queued return without touching the window.
        m_link->stopped.store(true);
    }
}

bool window_run_view::wait(uint64_t serial)
{
    std::unique_lock lock(m_link->mutex);
    m_link->done.wait(lock, [&] { return m_link->completed >= serial || m_link->stopped.load(); });
    // False unless the call was applied; a stop ends the wait even when the call never ran.
    return m_link->completed >= serial;
}

template <class R, class F> R window_run_view::carry(F&& work, R fallback)
{
    // After a stop nothing more is posted and the caller gets the fallback at once.
    if (m_link->stopped.load())
        return fallback;
    uint64_t serial = ++m_serial;
    // Shared with the queued call: after a stop carry returns while the call may still be pending,
    // so the result must outlive this frame.
    auto result = std::make_shared<std::optional<R>>();
    QMetaObject::invokeMethod(
        &m_window,
        [shared = m_link, serial, result, work = std::forward<F>(work)]() mutable {
            // Checked here, on the window thread where stops are handled: after the stop
            // click no effect of the run happens, however long the call was queued.
            if (shared->stopped.load())
                return;
            *result = work();
            shared->complete(serial);
        },
        Qt::QueuedConnection);
    if (!wait(serial))
        return fallback;
    // completed reaching serial means this call ran work and stored its result.
    return std::move(**result);
}

template <class F> void window_run_view::carry_effect(F&& work)
{
    // Effects go through carry as a call returning true, so the worker also waits until each
    // effect is applied.
    carry(
        [work = std::forward<F>(work)]() mutable {
            work();
            return true;
        },
        false);
}

std::string window_run_view::text(control_id box)
{
    // A stop yields the empty string.
    return carry([&window = m_window, box] { return window.controls().text(box); }, std::string());
}

bool window_run_view::ticked(control_id box)
{
    return carry([&window = m_window, box] { return window.controls().ticked(box); }, false);
}

void window_run_view::set_enabled(control_id control, bool enabled)
{
    carry_effect([&window = m_window, control, enabled] {
        window.controls().set_enabled(control, enabled);
    });
}

void window_run_view::set_caption(control_id label, const std::string& text)
{
    carry_effect([&window = m_window, label, text] { window.controls().set_caption(label, text); });
}

void window_run_view::set_focus(control_id control)
{
    carry_effect([&window = m_window, control] { window.controls().set_focus(control); });
}

void window_run_view::clear_list(list_id list, bool remove_columns)
{
    carry_effect([&window = m_window, list, remove_columns] {
        window.controls().clear_list(list, remove_columns);
    });
}

void window_run_view::add_column(list_id list, const std::string& heading, int width)
{
    carry_effect([&window = m_window, list, heading, width] {
        window.controls().add_column(list, heading, width);
    });
}

int window_run_view::append_row(list_id list)
{
    // -1 when the run was stopped before a row was added.
    return carry([&window = m_window, list] { return window.controls().append_row(list); }, -1);
}

void window_run_view::set_row(list_id list, int row, const std::vector<std::string>& cells)
{
    // Cells are copied into the call, since a stop can return from carry while the call is still
    // queued.
    carry_effect(
        [&window = m_window, list, row, cells] { window.controls().set_row(list, row, cells); });
}

void window_run_view::append_rows(list_id list, std::vector<std::vector<std::string>> rows)
{
    // Packed here on the worker, so that the window thread only takes the block over.
    auto batch = std::make_shared<row_batch>(row_batch::pack(rows));
    // The worker's copy of the rows is released once packed.
    rows = {};
    carry_effect([&window = m_window, list, batch] {
        window.list(list)->model()->append_rows(std::move(*batch));
    });
}

void window_run_view::fit_columns(list_id list)
{
    carry_effect([&window = m_window, list] { window.controls().fit_columns(list); });
}

void window_run_view::message(const std::string& text, const std::string& caption)
{
    if (m_link->stopped.load())
        return;
    // Not through carry: this call completes when the box is finished, not when the queued call
    // returns.
    uint64_t serial = ++m_serial;
    QMetaObject::invokeMethod(
        &m_window,
        [shared = m_link, serial, text = to_qstring(text), caption = to_qstring(caption)] {
            if (shared->stopped.load())
                return;
            // Not modal and without an owner: it holds up this run only, the window stays
            // usable (the stop buttons work while it is open).
            auto* box = make_message_box(text, caption);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::NonModal);
            QObject::connect(box, &QDialog::finished, box,
                             [shared, serial] { shared->complete(serial); });
            // Entries of boxes already closed and deleted are dropped before the new one is kept
            // for on_stop.
            std::erase_if(shared->boxes, [](const auto& open) { return open.isNull(); });
            shared->boxes.emplace_back(box);
            box->show();
        },
        Qt::QueuedConnection);
    // Answered or stopped, the run goes on; a stop also closes the box through on_stop.
    wait(serial);
}

void window_run_view::browse(const std::string& url)
{
    carry_effect([&window = m_window, url] { window.controls().browse(url); });
}

void window_run_view::report_reason(reason_code, const std::string& text, const std::string&)
{
    // Reports under the kind this view was made for; the code and the third argument are not used.
    carry_effect(
        [&window = m_window, kind = m_kind, text] { window.bar()->show_reason(kind, text); });
}

void window_run_view::report_progress(const run_progress& progress)
{
    carry_effect([&window = m_window, kind = m_kind, progress] {
        window.bar()->show_progress(kind, progress);
    });
}

} // namespace ciku
