// A run_view for tests: records every call as a line of text, keeps the lists, answers reads
// from settable box texts and ticked states, and honours a run_guard like the real views.
// Thread-safe, so a test may read it while a run on another thread writes it.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "run/run_guard.h"
#include "run/run_view.h"

namespace ciku::testing
{

struct recorded_list {
    std::vector<std::string> headings;
    std::vector<int> widths;
    std::vector<std::vector<std::string>> rows;
};

class recording_view : public run_view
{
public:
    explicit recording_view(run_guard* guard = nullptr) : m_guard(guard) {}

    // Setup (UTF-8 texts are converted to GBK by the caller; these take GBK).
    void set_text(control_id box, std::string text);
    void set_ticked(control_id box, bool ticked);
    // Called on every message before it returns (e.g. to request a stop from inside it).
    void on_message(std::function<void(const std::string& text, const std::string& caption)> f);

    // Inspection.
    recorded_list list(list_id id) const;
    std::string caption(control_id label) const;
    bool enabled(control_id control) const; // true unless disabled
    // "caption 标签_提示 <gbk>", "message <caption> <text>", ... (reasons and progress
    // reports are kept apart, in reasons() and progress()).
    std::vector<std::string> calls() const;
    std::vector<std::pair<std::string, std::string>> messages() const; // (text, caption)
    std::vector<std::string> browsed() const;
    std::vector<std::string> captions_of(control_id label) const; // every write, in order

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

    struct recorded_reason {
        reason_code code;
        std::string text; // GBK
        std::string address;
    };
    std::vector<recorded_reason> reasons() const;
    std::vector<run_progress> progress() const; // every report, in order

private:
    bool stopped() const { return m_guard && m_guard->stop_requested(); }
    void record(std::string line);

    run_guard* m_guard;
    mutable std::mutex m_mutex;
    std::map<control_id, std::string> m_texts;
    std::map<control_id, bool> m_ticked;
    std::map<control_id, bool> m_enabled;
    std::map<control_id, std::vector<std::string>> m_captions;
    std::map<list_id, recorded_list> m_lists;
    std::vector<std::string> m_calls;
    std::vector<std::pair<std::string, std::string>> m_messages;
    std::vector<std::string> m_browsed;
    std::vector<recorded_reason> m_reasons;
    std::vector<run_progress> m_progress;
    std::function<void(const std::string&, const std::string&)> m_on_message;
};

} // namespace ciku::testing
