// The steps that the three rank-word collectors share, and the site texts worth testing on
// their own (row patterns, title cleaning, the record count reading).
//
// Every routine runs on the run's own thread, with the run's context. A routine that can meet
// a stop returns false once the run has been stopped; the collector then returns at once,
// leaving domain_list and the controls to the stop (the stop empties the list itself and a
// new run may have filled it since).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "collect/rank_word_run.h"
#include "library/keyword_library.h"
#include "text/regex_match.h"

namespace ciku
{

// One column of the result list: heading (GBK) and width in pixels.
struct list_column {
    std::string heading;
    int width;
};

// The row patterns, byte for byte (GBK).
const std::string& site_a_row_pattern();
const std::string& site_b_row_pattern();
const std::string& site_c_row_pattern();

// Site A's titles without its highlight tags: every "</span>", then every
// "<span style="color:#090">", removed.
std::string strip_title_spans(std::string_view title);
// Site B's titles: every "<em>", "</em>", blank (0x20) and "&gt;" removed, in that order.
std::string clean_site_b_title(std::string_view title);

// Site A's result pages carry a NUL before "...." in places: the five bytes 00 2E 2E 2E 2E
// become 2E 2E 2E 2E, byte by byte (the bytes are still UTF-8 here, not GBK).
std::string repair_nul_dots(std::string_view bytes);

// The record count at the start of a cut: thousands separators removed, then the leading
// integer read ("1,234" gives 1234, a cut without a leading digit 0).
int64_t read_record_count(std::string_view cut);
// Result pages for a record count: the count over rows_per_page, rounded up; 0 for 0 or less.
int64_t page_count(int64_t count, int64_t rows_per_page);
// A count label: site name, count, "页码", pages, run together.
std::string count_label_text(std::string_view site_name, int64_t count, int64_t pages);

// True once the run has been stopped.
bool run_stopped(const run_context& context);

// Gives a collector its reporter for as long as it runs: the context's own when one is set,
// else one made here for the site (its radio caption, GBK).
class report_scope
{
public:
    report_scope(run_context& context, const std::string& site);
    ~report_scope();
    report_scope(const report_scope&) = delete;
    report_scope& operator=(const report_scope&) = delete;

private:
    run_context& m_context;
    std::optional<run_report> m_own;
};

// Reports why a step produced nothing, unless the run has been stopped (a stop empties every
// fetch, and that is no reason). Without a reporter, straight to the view.
void report_reason(run_context& context, reason_code code, const std::string& text,
                   const std::string& address);

// How a fetched count or result page is to be taken.
enum class page_verdict {
    usable,  // an answer (possibly empty, with its reason reported)
    blocked, // the site refused us: the run has said so and must end now
    stopped, // the run was stopped
};

// Judges the page the latest fetch gave: a refusal by status or verification host blocks the
// run (see block_run); an empty page reports fetch_failed.
page_verdict judge_fetch(run_context& context, const std::string& address, const std::string& page);
// Judges a result page whose rows have been matched: when none matched, a verification page
// blocks the run and a page of 2 KB or more reports no_rows.
page_verdict judge_rows(run_context& context, const std::string& address, const std::string& page,
                        size_t matched);

// The real link behind a row's link (the redirect lookup); when it gives the empty text,
// fetch_failed is reported.
std::string resolve_row_link(run_context& context, const std::string& link);
// A count page that lacks the mark its record count follows, though it is 2 KB or more,
// reports no_rows: the site's layout may have changed.
void check_count_mark(run_context& context, const std::string& address, const std::string& page,
                      const std::string& mark);

// The end of a run that the site refused: the blocked reason, then the message
// "{site}被拦截（{why}），已停止采集；已采集{N}条。" (caption 提示). The collector then ends
// the run as after its own notices. False once the run is stopped.
bool block_run(run_context& context, const std::string& why, const std::string& address);

// The domain check: false (after showing "请输入域名") when 编辑框_域名 is empty.
bool domain_check(run_context& context);
// The list set-up: the result list emptied of rows and columns, then given these columns.
void set_up_list(run_context& context, std::span<const list_column> columns);
// Locking the inputs: 编辑框_域名 and 按钮_采集 disabled.
void lock_inputs(run_context& context);
// The end of a run that was not stopped: domain_list emptied, the two controls enabled.
void end_of_run(run_context& context);

// The rows a pattern finds on a page; none when the status reads 0 or less. The run's stop
// ends the search; a search that runs away yields the rows found so far.
std::vector<regex_match> match_rows(run_context& context, const std::string& pattern,
                                    const std::string& page);

// Appends an empty row to 超级列表框_权重词结果: its index, or -1 once the run is stopped.
int append_result_row(run_context& context);
// A row of site A's result pages: the search volume split by device.
struct site_a_row {
    std::string keyword, rank, search_volume, pc_volume, mobile_volume, indexed_pages, real_link,
        title;
};
// A row of site B's or site C's result pages: one search volume, no device split.
struct site_bc_row {
    std::string keyword, rank, search_volume, indexed_pages, real_link, title;
};

// The rest of a row once its texts are cut: the cells set (column 0 the row number, index + 1,
// then the row's fields in list order) and the row scrolled into view; with_article the article
// step on the real link and the title; then the store step (site A's row with its device
// volumes, the others without). False once the run is stopped.
bool complete_row(run_context& context, int row, const site_a_row& fields, bool with_article);
bool complete_row(run_context& context, int row, const site_bc_row& fields, bool with_article);

// The run's record (run_context::record; nothing happens without one). The record's
// statements go through the run's guard, so none runs after a stop.
//
// The domains the run works through: a resumed run's remaining queue, else domain_list's
// snapshot. A run that stores (the library open, 选择框_关键词入库 ticked) is recorded with them.
std::vector<std::string> begin_domain_loop(run_context& context);
// The i-th (1-based) domain of the loop begins: recorded working; when an earlier attempt cut
// it off, its rows of the run are removed first.
void begin_domain(run_context& context, size_t i, const std::string& domain);
// A result page was read.
void note_page(run_context& context);
// The domain ends otherwise than done (failed: its count page could not be fetched; blocked:
// the site refused us).
void set_domain_outcome(run_context& context, domain_state state, std::string reason = {});
// The current domain ended without a stop: recorded with its outcome, rows and pages.
void end_domain(run_context& context);
// After the collector has returned: the run is recorded done, or stopped when it was stopped or
// left domains unfinished.
void end_recorded_run(run_context& context);

// 标签_进度 set to the share of domains done, i of the entries domain_list has now.
void show_progress(run_context& context, size_t i);
// The pause after a result page: low to high whole seconds; false when the run was stopped.
bool pause_after_page(run_context& context, int low, int high, bool reseed);

} // namespace ciku
