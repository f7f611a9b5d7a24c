// The window's two sides of run_view.
//
// window_controls acts on the controls directly; it is called on the window thread only (the
// start-up library open, the count refresh). Its message box is modal on the window thread.
//
// window_run_view serves one run on a worker thread: every call is carried to the window
// thread and waited for, and the window thread never waits for the worker. It honours the
// run's guard: once the stop has been handled no call has any effect (the check is made on
// the window thread inside the carried call, and stops are handled on the window thread), and
// a worker waiting for the window thread, or for its message box, is woken by the stop at once
// (a stop also closes the box). The window must outlive the run (it stops and joins its runs
// before it goes).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include <QPointer>

#include "app/status_bar.h"
#include "run/run_guard.h"
#include "run/run_view.h"

class QMessageBox;

namespace ciku
{

class main_window;
using status_bar_kind = status_bar::run_kind;

class window_controls final : public run_view
{
public:
    explicit window_controls(main_window& window) : m_window(window) {}

    std::string text(control_id box) override;
    bool ticked(control_id box) override;
    void set_enabled(control_id control, bool enabled) override;
    void set_caption(control_id label, const std::string& text) override;
    void set_focus(control_id control) override;
    void clear_list(list_id list, bool remove_columns) override;
    void add_column(list_id list, const std::string& heading, int width) override;
    int append_row(list_id list) override;
    void set_row(list_id list, int row, const std::vector<std::string>& cells) override;
    void append_rows(list_id list, std::vector<std::vector<std::string>> rows) override;
    void fit_columns(list_id list) override;
    void message(const std::string& text, const std::string& caption) override;
    void browse(const std::string& url) override;
    void report_reason(reason_code code, const std::string& text,
                       const std::string& address) override;
    void report_progress(const run_progress& progress) override;

private:
    main_window& m_window;
};

class window_run_view final : public run_view
{
public:
    // kind: the status bar state the run's reasons and progress go to.
    window_run_view(main_window& window, run_guard& guard,
                    status_bar_kind kind = status_bar_kind::rank_words);
    ~window_run_view() override;
    window_run_view(const window_run_view&) = delete;
    window_run_view& operator=(const window_run_view&) = delete;

    std::string text(control_id box) override;
    bool ticked(control_id box) override;
    void set_enabled(control_id control, bool enabled) override;
    void set_caption(control_id label, const std::string& text) override;
    void set_focus(control_id control) override;
    void clear_list(list_id list, bool remove_columns) override;
    void add_column(list_id list, const std::string& heading, int width) override;
    int append_row(list_id list) override;
    void set_row(list_id list, int row, const std::vector<std::string>& cells) override;
    void append_rows(list_id list, std::vector<std::vector<std::string>> rows) override;
    void fit_columns(list_id list) override;
    void message(const std::string& text, const std::string& caption) override;
    void browse(const std::string& url) override;
    void report_reason(reason_code code, const std::string& text,
                       const std::string& address) override;
    void report_progress(const run_progress& progress) override;

    // What the worker and the window thread share; outlives the view while calls are queued.
    struct link {
        std::mutex mutex;
        std::condition_variable done;
        std::atomic<bool> stopped{false};
        uint64_t completed = 0;                   // serial of the last finished call
        std::vector<QPointer<QMessageBox>> boxes; // window thread only

        void complete(uint64_t serial);
    };

private:
    struct on_stop {
        std::shared_ptr<link> shared;
        main_window* window;
        void operator()() const noexcept;
    };

    // Posts work to the window thread and waits until it has run or the run is stopped.
    // work returns the result; fallback is the result of a stopped run.
    template <class R, class F> R carry(F&& work, R fallback);
    template <class F> void carry_effect(F&& work);
    // Waits until call serial has completed or the run is stopped; true when it completed.
    bool wait(uint64_t serial);

    main_window& m_window;
    status_bar_kind m_kind;
    std::shared_ptr<link> m_link;
    uint64_t m_serial = 0;
    std::optional<std::stop_callback<on_stop>> m_stop_callback;
};

} // namespace ciku
