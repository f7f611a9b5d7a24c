// The run_view of ciku-cli: it prints.
//
// Standard output carries the list as UTF-8 TSV: one line of column headings (printed with the
// first row, or by finish() when the list was set up and got no row), then one line per row,
// written and flushed as soon as set_row sets it (append_rows writes every row of its batch in
// one write).
// A row is printed once, the first time it is set. Inside a cell a backslash is written "\\",
// a TAB "\t", an LF "\n" and a CR "\r". A run that never sets up its list prints nothing there.
//
// Standard error: with events, one tab-separated UTF-8 line per effect, in order, escaped like
// the cells: "hint TEXT" (标签_提示), "progress TEXT" (标签_进度), "message CAPTION TEXT",
// "browse URL"; every label write is a line, also when the text is unchanged. Without events,
// messages and browse requests as readable lines, and on a terminal a status line with the
// hint and the progress. A message counts as dismissed at once; browse is only reported.
//
// Stopping: with a guard, every effect is checked and carried out under run_guard::act, so
// once the stop has been handled nothing more is printed and append_row returns -1. When a
// write to standard output fails (its reader has gone: EPIPE), nothing more is printed there
// and the on_output_closed function is called once, outside every lock, to stop the run.
//
// The run calls the view from its own thread; the reading members (list, caption, finish) may
// be called from another thread; all members are serialised.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "library/list_export.h"
#include "run/run_guard.h"
#include "run/run_view.h"

namespace ciku::cli
{

struct cli_view_options {
    bool events = false;    // --events: the effects as lines on standard error
    bool keep_list = false; // keep the list's cells for list() (--xls)
};

class cli_view final : public run_view
{
public:
    explicit cli_view(cli_view_options options, run_guard* guard = nullptr, std::FILE* out = stdout,
                      std::FILE* err = stderr);

    // The guard of the run the view serves (for views made before the run's guard exists).
    void set_guard(run_guard* guard);
    // What the boxes hold: the command line plays the typed text and the ticked boxes (GBK).
    void set_text(control_id box, std::string text);
    void set_ticked(control_id box, bool ticked);
    // Hands every row that append_rows prints to writer as well (ciku-cli's filter with --xls,
    // which never holds the list whole); null: none.
    void write_rows_to(list_writer* writer);
    // Called once when standard output turns out closed (typically cli_session::request_stop).
    void on_output_closed(std::function<void()> stop);

    // At the end of the run: prints the heading line of a list that was set up and got no row,
    // and ends the terminal's status line.
    void finish();
    // The list as it stands (rows only with keep_list), for the export of --xls.
    list_snapshot list() const;
    // The last caption written to a label (GBK).
    std::string caption(control_id label) const;
    bool output_closed() const;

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
    // Runs effect under the guard's check (or at once without a guard), then reports a closed
    // output. False when the run's stop had been handled.
    template <class F> bool effect(F&& f);

    // All of these expect m_mutex held.
    void print_heading_if_due();
    void print_row(const std::vector<std::string>& cells);
    void append_row_line(std::string& line, const std::vector<std::string>& cells) const;
    void write_out(const std::string& utf8_line);
    void write_event(std::initializer_list<const std::string*> fields);
    void clear_status();
    void draw_status();

    cli_view_options m_options;
    run_guard* m_guard;
    std::FILE* m_out;
    std::FILE* m_err;
    bool m_status_line;    // a terminal is on standard error and no events are asked for
    bool m_share_terminal; // standard output and standard error are both terminals

    mutable std::mutex m_mutex;
    std::function<void()> m_on_output_closed;
    bool m_output_closed = false;
    bool m_closed_reported = false;
    std::map<control_id, std::string> m_texts;
    std::map<control_id, bool> m_ticked;
    std::map<control_id, std::string> m_captions;
    bool m_status_shown = false;
    bool m_has_progress = false; // the run has reported where it stands
    run_progress m_progress;

    bool m_set_up = false; // the list was cleared or given a column
    bool m_heading_printed = false;
    std::vector<std::string> m_headings;
    std::vector<char> m_printed;                  // per row: printed already
    std::vector<std::vector<std::string>> m_rows; // with keep_list
    list_writer* m_writer = nullptr;
};

// A run_view that passes every call on to another (for views a run owns that should print
// through one shared cli_view).
class forwarding_view final : public run_view
{
public:
    explicit forwarding_view(run_view& target) : m_target(target) {}
    std::string text(control_id box) override { return m_target.text(box); }
    bool ticked(control_id box) override { return m_target.ticked(box); }
    void set_enabled(control_id c, bool enabled) override { m_target.set_enabled(c, enabled); }
    void set_caption(control_id l, const std::string& t) override { m_target.set_caption(l, t); }
    void set_focus(control_id c) override { m_target.set_focus(c); }
    void clear_list(list_id l, bool columns) override { m_target.clear_list(l, columns); }
    void add_column(list_id l, const std::string& h, int w) override
    {
        m_target.add_column(l, h, w);
    }
    int append_row(list_id l) override { return m_target.append_row(l); }
    void set_row(list_id l, int row, const std::vector<std::string>& cells) override
    {
        m_target.set_row(l, row, cells);
    }
    void append_rows(list_id l, std::vector<std::vector<std::string>> rows) override
    {
        m_target.append_rows(l, std::move(rows));
    }
    void fit_columns(list_id l) override { m_target.fit_columns(l); }
    void message(const std::string& t, const std::string& c) override { m_target.message(t, c); }
    void browse(const std::string& url) override { m_target.browse(url); }
    void report_reason(reason_code code, const std::string& text,
                       const std::string& address) override
    {
        m_target.report_reason(code, text, address);
    }
    void report_progress(const run_progress& p) override { m_target.report_progress(p); }

private:
    run_view& m_target;
};

// A cell or event field as the TSV writes it: "\" "\\", TAB "\t", LF "\n", CR "\r" (UTF-8 in,
// UTF-8 out).
std::string escape_field(const std::string& utf8);

// Writes the final list of a run for --xls, the type by the file's extension; a list without
// rows writes no file, as the export button does nothing then. 0, or 1 (with the reason on
// standard error, as an export_failed reason through the view and in the log of home, for a
// run of kind) when the file could not be written.
int export_final_list(cli_view& view, const std::filesystem::path& file,
                      const std::filesystem::path& home = {}, const std::string& kind = {});

} // namespace ciku::cli
