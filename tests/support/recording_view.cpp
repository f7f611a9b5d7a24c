/*
 * Records a run's calls to its view for tests. Every member takes m_mutex; each writing call first
 * checks the run_guard and does nothing once a stop has been requested, otherwise it appends a
 * text line to m_calls and updates the kept state (lists, captions, enabled flags, messages,
 * browsed links, reasons, progress). The test's setters and the inspection getters take the same
 * lock and return copies, so a test may read while a run on another thread writes. The two reads
 * from the run, text() and ticked(), are recorded and still answer after a stop.
 */
#include "tests/support/recording_view.h"

#include <algorithm>

namespace ciku::testing
{

void recording_view::set_text(control_id box, std::string text)
{
    std::lock_guard lock(m_mutex);
    // A later call replaces the text, so the run sees only the last value set.
    m_texts[box] = std::move(text);
}

void recording_view::set_ticked(control_id box, bool ticked)
{
    std::lock_guard lock(m_mutex);
    m_ticked[box] = ticked;
}

void recording_view::on_message(std::function<void(const std::string&, const std::string&)> f)
{
    std::lock_guard lock(m_mutex);
    m_on_message = std::move(f);
}

recorded_list recording_view::list(list_id id) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_lists.find(id);
    // Returns a copy; a list never touched reads as empty.
    return found == m_lists.end() ? recorded_list{} : found->second;
}

std::string recording_view::caption(control_id label) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_captions.find(label);
    // Gives the last caption written, or the empty text when there was none.
    return found == m_captions.end() || found->second.empty() ? std::string()
                                                              : found->second.back();
}

std::vector<std::string> recording_view::captions_of(control_id label) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_captions.find(label);
    return found == m_captions.end() ? std::vector<std::string>{} : found->second;
}

bool recording_view::enabled(control_id control) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_enabled.find(control);
    // A control never touched counts as enabled.
    return found == m_enabled.end() || found->second;
}

std::vector<std::string> recording_view::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::vector<std::pair<std::string, std::string>> recording_view::messages() const
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}

std::vector<std::string> recording_view::browsed() const
{
    std::lock_guard lock(m_mutex);
    return m_browsed;
}

// Callers already hold m_mutex, so this does not lock again.
void recording_view::record(std::string line)
{
    m_calls.push_back(std::move(line));
}

std::string recording_view::text(control_id box)
{
    std::lock_guard lock(m_mutex);
    record(std::string("text ") + control_name(box));
    // operator[] gives the empty text for a box the test never set, and adds that entry to the
    // map.
    return m_texts[box];
}

bool recording_view::ticked(control_id box)
{
    std::lock_guard lock(m_mutex);
    record(std::string("ticked ") + control_name(box));
    // Likewise a box never set reads as not ticked.
    return m_ticked[box];
}

void recording_view::set_enabled(control_id control, bool enabled)
{
    std::lock_guard lock(m_mutex);
    if (stopped())
        return;
    record(std::string(enabled ? "enable " : "disable ") + control_name(control));
    m_enabled[control] = enabled;
}

void recording_view::set_caption(control_id label, const std::string& text)
{
    std::lock_guard lock(m_mutex);
    if (stopped())
        return;
    record(std::string("caption ") + control_name(label) + " " + text);
    m_captions[label].push_back(text);
}

void recording_view::set_focus(control_id control)
{
    std::lock_guard lock(m_mutex);
    if (stopped())
        return;
    record(std::string("focus ") + control_name(control));
}

void recording_view::clear_list(list_id list, bool remove_columns)
{
    std::lock_guard lock(m_mutex);
    if (stopped())
        return;
    // Rows are always cleared; headings and widths only when remove_columns is set, which adds "
    // columns" to the line.
    record(std::string("clear ") + list_name(list) + (remove_columns ? " columns" : ""));
    auto& l = m_lists[list];
    l.rows.clear();
    if (remove_columns) {
        l.headings.clear();
        l.widths.clear();
    }
}

void recording_view::add_column(list_id list, const std::string& heading, int width)
{
    std::lock_guard lock(m_mutex);
    if (stopped())
        return;
    record(std::string("column ") + list_name(list) + " " + heading + " " + std::to_string(width));
    auto& l = m_lists[list];
    l.headings.push_back(heading);
    l.widths.push_back(width);
}

int recording_view::append_row(list_id list)
{
    std::lock_guard lock(m_mutex);
    if (stopped())
        return -1;
    auto& l = m_lists[list];
    // The new row has one empty cell per heading: with three columns, the first call stores three
    // empty cells, records "row <list> 0" and returns 0. After a stop it returns -1 and adds
    // nothing.
    l.rows.emplace_back(l.headings.size());
    record(std::string("row ") + list_name(list) + " " + std::to_string(l.rows.size() - 1));
    return static_cast<int>(l.rows.size() - 1);
}

void recording_view::set_row(list_id list, int row, const std::vector<std::string>& cells)
{
    std::lock_guard lock(m_mutex);
    if (stopped())
        return;
    auto& l = m_lists[list];
    // An index outside the list is ignored and, unlike a successful call, leaves no line in
    // calls().
    if (row < 0 || static_cast<size_t>(row) >= l.rows.size())
        return;
    auto& r = l.rows[static_cast<size_t>(row)];
    // The row grows to fit longer input; shorter input overwrites only the leading cells and keeps
    // the rest, so {"a"} on {"x","y","z"} gives {"a","y","z"}.
    if (r.size() < cells.size())
        r.resize(cells.size());
    std::copy(cells.begin(), cells.end(), r.begin());
    record(std::string("cells ") + list_name(list) + " " + std::to_string(row));
}

void recording_view::append_rows(list_id list, std::vector<std::vector<std::string>> rows)
{
    std::lock_guard lock(m_mutex);
    if (stopped())
        return;
    auto& l = m_lists[list];
    // The rows are stored as given, not padded to the number of headings, and the line gives only
    // their count.
    record(std::string("rows ") + list_name(list) + " " + std::to_string(rows.size()));
    for (auto& r : rows)
        l.rows.push_back(std::move(r));
}

void recording_view::fit_columns(list_id list)
{
    std::lock_guard lock(m_mutex);
    if (stopped())
        return;
    record(std::string("fit ") + list_name(list));
}

void recording_view::message(const std::string& text, const std::string& caption)
{
    std::function<void(const std::string&, const std::string&)> hook;
    {
        std::lock_guard lock(m_mutex);
        if (stopped())
            return;
        record("message " + caption + " " + text);
        m_messages.emplace_back(text, caption);
        // The hook is copied under the lock and called after it is released, so it can call back
        // into this view, e.g. calls() or a guarded write, without blocking on the non-recursive
        // mutex.
        hook = m_on_message;
    }
    if (hook)
        hook(text, caption);
}

void recording_view::browse(const std::string& url)
{
    std::lock_guard lock(m_mutex);
    if (stopped())
        return;
    record("browse " + url);
    m_browsed.push_back(url);
}

void recording_view::report_reason(reason_code code, const std::string& text,
                                   const std::string& address)
{
    std::lock_guard lock(m_mutex);
    if (stopped())
        return;
    // Reasons and progress reports are kept in their own vectors and add no line to calls().
    m_reasons.push_back({code, text, address});
}

void recording_view::report_progress(const run_progress& progress)
{
    std::lock_guard lock(m_mutex);
    if (stopped())
        return;
    m_progress.push_back(progress);
}

std::vector<recording_view::recorded_reason> recording_view::reasons() const
{
    std::lock_guard lock(m_mutex);
    return m_reasons;
}

std::vector<run_progress> recording_view::progress() const
{
    std::lock_guard lock(m_mutex);
    return m_progress;
}

} // namespace ciku::testing
