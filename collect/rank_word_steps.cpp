/*
 * Shared steps the three collectors call: reading and cleaning page text, judging fetched pages
 * for refusals and empty results, routing reasons to the run's reporter, finishing and storing
 * each listed row, and keeping the per-domain record of a run. A collector calls begin_domain_loop
 * once, then for each domain begin_domain, note_page for each page and set_domain_outcome where
 * needed, end_domain, and after it returns end_recorded_run. Most steps check run_stopped first,
 * so nothing is reported or stored after a stop, and library writes go through guard.act. A domain
 * held by a queue worker's claim stores through its claim and leaves the domain's and run's end to
 * the worker.
 */
#include "collect/rank_word_steps.h"

#include "mining/article.h"
#include "mining/network_route.h"
#include "net/refusal.h"
#include "net/web_client.h"
#include "text/charset.h"
#include "text/gbk_text.h"
#include "text/time_text.h"

namespace ciku
{

namespace
{
// A result page at least this long that matches no row is no empty result: its layout may
// have changed.
constexpr size_t no_rows_page_bytes = 2048;
} // namespace

// Only this exact opening span form is removed: <span style="color:#090">abc</span> becomes abc,
// while a span with any other style keeps its opening tag.
std::string strip_title_spans(std::string_view title)
{
    std::string text = replace_all(title, "</span>", "");
    return replace_all(text, "<span style=\"color:#090\">", "");
}

// The entity is dropped, not turned into '>': "a <em>b</em> &gt;" becomes "a b &gt;", then
// "ab&gt;", then "ab".
std::string clean_site_b_title(std::string_view title)
{
    std::string text = replace_all(title, "<em>", "");
    text = replace_all(text, "</em>", "");
    text = replace_all(text, " ", "");
    return replace_all(text, "&gt;", "");
}

// Each NUL followed by four dots becomes the four dots alone, so "x\0....y" becomes "x....y"; text
// without that run is copied whole.
std::string repair_nul_dots(std::string_view bytes)
{
    static constexpr std::string_view broken("\0....", 5);
    std::string repaired;
    repaired.reserve(bytes.size());
    size_t from = 0;
    for (size_t at = bytes.find(broken); at != std::string_view::npos;
         at = bytes.find(broken, from)) {
        repaired.append(bytes.substr(from, at - from));
        repaired.append("....");
        from = at + broken.size();
    }
    repaired.append(bytes.substr(from));
    return repaired;
}

int64_t read_record_count(std::string_view cut)
{
    // Only the commas in front of the number's end matter; stop at the first byte that can
    // neither lead nor belong to it, so a long page tail is not copied.
    std::string number;
    // For "1,234 条" the comma is skipped, "1234 " is kept, and the first byte of 条 ends the scan;
    // text_to_int gets "1234 ".
    for (char c : cut) {
        if (c == ',')
            continue;
        // Signs and whitespace are kept so a space before the digits does not end the scan early.
        const bool part = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == ' ' || c == '\t' ||
                          c == '\r' || c == '\n' || c == '\v' || c == '\f';
        if (!part)
            break;
        number += c;
    }
    return text_to_int(number);
}

int64_t page_count(int64_t count, int64_t rows_per_page)
{
    // Zero or a negative count gives no pages, whatever rows_per_page is.
    if (count <= 0)
        return 0;
    // Division rounding up: count 45 with 20 rows per page gives 2 + 1 = 3 pages. rows_per_page
    // must be above zero.
    return count / rows_per_page + (count % rows_per_page == 0 ? 0 : 1);
}

// The parts are joined with no separators: site name, count, the 页码 text, pages.
std::string count_label_text(std::string_view site_name, int64_t count, int64_t pages)
{
    std::string label(site_name);
    label += number_text(count);
    label += CIKU_GBK("页码");
    label += number_text(pages);
    return label;
}

bool run_stopped(const run_context& context)
{
    return context.guard.stop_requested();
}

report_scope::report_scope(run_context& context, const std::string& site) : m_context(context)
{
    // A reporter already set is reused; only one made here is cleared by the destructor, so
    // context.report never points at a destroyed reporter.
    if (!context.report) {
        m_own.emplace(context.view, context.home, context.run_kind, site);
        context.report = &*m_own;
    }
    // The network setup is told once the reporter exists, and not at all after a stop.
    if (!run_stopped(context))
        tell_network_setup(
            context.network_start, context.view,
            [&context](reason_code code, const std::string& text, const std::string& address) {
                report_reason(context, code, text, address);
            });
}

report_scope::~report_scope()
{
    if (m_own)
        m_context.report = nullptr;
}

void report_reason(run_context& context, reason_code code, const std::string& text,
                   const std::string& address)
{
    // After a stop no reason is told; without a reporter the reason goes straight to the view.
    if (run_stopped(context))
        return;
    if (context.report)
        context.report->reason(code, text, address);
    else
        context.view.report_reason(code, text, address);
}

page_verdict judge_fetch(run_context& context, const std::string& address, const std::string& page)
{
    if (run_stopped(context))
        return page_verdict::stopped;
    // The outcome is the web client's last request, so this must be called right after the fetch
    // of page.
    const request_outcome& outcome = context.web.last_outcome();
    if (const auto why = refusal(outcome)) {
        block_run(context, *why, address);
        // block_run may itself meet a stop, and the verdict then says stopped.
        return run_stopped(context) ? page_verdict::stopped : page_verdict::blocked;
    }
    if (page.empty())
        report_reason(context, reason_code::fetch_failed, fetch_failure_text(outcome), address);
    return page_verdict::usable;
}

page_verdict judge_rows(run_context& context, const std::string& address, const std::string& page,
                        size_t matched)
{
    if (run_stopped(context))
        return page_verdict::stopped;
    // Rows found, or an empty page already reported by judge_fetch, need no more checks.
    if (matched > 0 || page.empty())
        return page_verdict::usable;
    if (is_verification_page(page)) {
        block_run(context, verification_why(), address);
        return run_stopped(context) ? page_verdict::stopped : page_verdict::blocked;
    }
    // A shorter rowless page counts as an empty result; a 5000-byte one is reported as "5000
    // bytes, no row matched".
    if (page.size() >= no_rows_page_bytes)
        report_reason(context, reason_code::no_rows,
                      std::to_string(page.size()) + " bytes, no row matched", address);
    return page_verdict::usable;
}

std::string resolve_row_link(run_context& context, const std::string& link)
{
    std::string real_link = context.web.resolve_redirect(link);
    // An empty link means no redirect was resolved; the reason prefers the transport error, else
    // e.g. "no Location, HTTP 200". The empty link is returned either way.
    if (real_link.empty() && !run_stopped(context)) {
        const request_outcome& outcome = context.web.last_outcome();
        const std::string why = outcome.error.empty()
                                    ? "no Location, HTTP " + std::to_string(outcome.status)
                                    : outcome.error;
        report_reason(context, reason_code::fetch_failed, why, link);
    }
    return real_link;
}

void check_count_mark(run_context& context, const std::string& address, const std::string& page,
                      const std::string& mark)
{
    // Same 2048-byte threshold as judge_rows: a short page without the mark is not reported.
    if (page.size() >= no_rows_page_bytes && !gbk_contains(page, mark))
        report_reason(context, reason_code::no_rows,
                      std::to_string(page.size()) + " bytes, no record count found", address);
}

bool block_run(run_context& context, const std::string& why, const std::string& address)
{
    report_reason(context, reason_code::blocked, why, address);
    if (run_stopped(context))
        return false;
    // Marked blocked so end_domain does not count the domain finished and the run stays resumable.
    set_domain_outcome(context, domain_state::blocked, why);
    const std::string site = context.report ? context.report->site() : std::string();
    const int64_t rows = context.report ? context.report->progress().rows : 0;
    // The row count comes from the reporter's progress; with no reporter it reads 0 and the site
    // name is empty.
    context.view.message(site + CIKU_GBK("被拦截（") + why + CIKU_GBK("），已停止采集；已采集") +
                             number_text(rows) + CIKU_GBK("条。"),
                         CIKU_GBK("提示"));
    if (context.report)
        context.report->finished(true);
    // True only when no stop came during the message and the finish.
    return !run_stopped(context);
}

bool domain_check(run_context& context)
{
    // A resumed run takes its domains from its record, whatever the box holds.
    if (context.record && context.record->resuming)
        return true;
    // An empty box shows the prompt and the collector gets false.
    if (!context.view.text(control_id::domain_box).empty())
        return true;
    context.view.message(CIKU_GBK("请输入域名"), CIKU_GBK("提示"));
    return false;
}

void set_up_list(run_context& context, std::span<const list_column> columns)
{
    context.view.clear_list(list_id::rank_words, true);
    for (const list_column& column : columns)
        context.view.add_column(list_id::rank_words, column.heading, column.width);
}

void lock_inputs(run_context& context)
{
    context.view.set_enabled(control_id::domain_box, false);
    context.view.set_enabled(control_id::collect_button, false);
}

void end_of_run(run_context& context)
{
    // Under the guard: once a stop has been handled its own emptying is the last one, so a
    // queue filled for the next run after the stop is never emptied by this run.
    if (!context.guard.act([&] { context.domains.clear(); }))
        return;
    // A reporter already in the stopped phase is not finished again over its stop.
    if (context.report && context.report->progress().state != run_progress::phase::stopped)
        context.report->finished(false);
    // Undoes lock_inputs.
    context.view.set_enabled(control_id::domain_box, true);
    context.view.set_enabled(control_id::collect_button, true);
}

std::vector<regex_match> match_rows(run_context& context, const std::string& pattern,
                                    const std::string& page)
{
    std::vector<regex_match> matches;
    const regex_limits limits{context.guard.token(), context.match_budget};
    const std::string status = regex_all_matches(pattern, page, matches, limits);
    // A status that does not read as a positive number discards every match, so the page yields no
    // rows.
    if (text_to_int(status) <= 0)
        matches.clear();
    return matches;
}

int append_result_row(run_context& context)
{
    // -1 tells the collector the run was stopped; no row is appended.
    if (run_stopped(context))
        return -1;
    return context.view.append_row(list_id::rank_words);
}

namespace
{

// The store step of a queue worker's domain: only while its claim holds. A claim found lost
// stops the run: another worker collects the domain again, and this one stores nothing more.
void store_claimed(run_context& context, const rank_word_row& row, row_form form)
{
    run_record& record = *context.record;
    std::string error;
    claim_step step = claim_step::failed;
    // A stop during the store leaves the row uncounted and unreported.
    if (!context.guard.act([&] {
            step = store_claimed_row(*context.library, *record.claim, row, form, record.origin,
                                     context.guard.token(), &error);
        }))
        return;
    if (step == claim_step::done) {
        ++record.rows;
        return;
    }
    // Both a failure and a lost claim are reported, but only a lost claim stops the run; after a
    // plain failure the next row is still tried.
    report_reason(context, reason_code::store_failed, error, row.real_link);
    if (step == claim_step::lost) {
        record.claim_lost = true;
        context.guard.request_stop();
    }
}

// The store step: when 选择框_关键词入库 is ticked now, the row's insert statement with
// collected_at the run's clock, run through the run's guard (none after a stop).
void store_row(run_context& context, rank_word_row row, row_form form)
{
    // The box is read at each row, so unticking it mid-run stops storing from the next row on.
    if (!context.view.ticked(control_id::store_box) || !context.library)
        return;
    // Stamped before either path, so claimed and plain rows carry the same time form.
    row.collected_at = time_to_text(context.clock(), time_style::dashes);
    const row_origin* origin = context.record ? &context.record->origin : nullptr;
    keyword_library& library = *context.library;
    std::string error;
    if (context.record && context.record->claim) {
        store_claimed(context, row, form);
        return;
    }
    bool stored = false;
    // A stop ends a wait for another process's lock at once; the row is then not stored.
    if (!context.guard.act(
            [&] { stored = library.store_row(row, form, origin, context.guard.token(), &error); }))
        return;
    // Only a stored row counts toward the domain's rows.
    if (stored && context.record)
        ++context.record->rows;
    if (!stored)
        report_reason(context, reason_code::store_failed, error, row.real_link);
}

// The steps every row shares once its cells are known.
bool finish_row(run_context& context, int row, std::vector<std::string> cells,
                const std::string& real_link, const std::string& title, bool with_article)
{
    // The list shows row numbers from 1: row index 0 gets "1".
    cells.insert(cells.begin(), number_text(static_cast<int64_t>(row) + 1));
    context.view.set_row(list_id::rank_words, row, cells);
    if (context.report && !run_stopped(context))
        context.report->row_listed();

    if (with_article) {
        article_context article{
            context.view, context.web, context.guard, context.home,
            [&context](reason_code code, const std::string& text, const std::string& address) {
                report_reason(context, code, text, address);
            }};
        // The article is saved after the row is shown; a stop during it returns false before the
        // row is stored.
        save_row_article(article, real_link, title);
        if (run_stopped(context))
            return false;
    }
    return true;
}

} // namespace

bool complete_row(run_context& context, int row, const site_a_row& fields, bool with_article)
{
    if (!finish_row(context, row,
                    {fields.keyword, fields.rank, fields.search_volume, fields.pc_volume,
                     fields.mobile_volume, fields.indexed_pages, fields.real_link, fields.title},
                    fields.real_link, fields.title, with_article))
        return false;
    // Stored only after finish_row, so a row whose article was cut off by a stop is listed but not
    // stored.
    store_row(context,
              {fields.keyword,
               fields.rank,
               fields.search_volume,
               fields.pc_volume,
               fields.mobile_volume,
               fields.indexed_pages,
               fields.real_link,
               fields.title,
               {}},
              row_form::with_device_volumes);
    // False after a stop during the store, such as a lost claim.
    return !run_stopped(context);
}

bool complete_row(run_context& context, int row, const site_bc_row& fields, bool with_article)
{
    if (!finish_row(context, row,
                    {fields.keyword, fields.rank, fields.search_volume, fields.indexed_pages,
                     fields.real_link, fields.title},
                    fields.real_link, fields.title, with_article))
        return false;
    // Site B and C rows have no PC and mobile volumes; those fields keep their defaults.
    rank_word_row stored;
    stored.keyword = fields.keyword;
    stored.rank = fields.rank;
    stored.search_volume = fields.search_volume;
    stored.indexed_pages = fields.indexed_pages;
    stored.real_link = fields.real_link;
    stored.title = fields.title;
    store_row(context, std::move(stored), row_form::without_device_volumes);
    return !run_stopped(context);
}

std::vector<std::string> begin_domain_loop(run_context& context)
{
    run_record* record = context.record;
    // Without a record nothing is recorded and the list's snapshot is used as is.
    if (!record)
        return context.domains.snapshot();
    std::vector<std::string> domains;
    if (record->resuming) {
        // A resumed run keeps its queue as recorded, with the positions it was given.
        for (const run_domain& domain : record->queue)
            domains.push_back(domain.domain);
    } else {
        domains = context.domains.snapshot();
        // Positions start at 1: the list's first domain gets position 1.
        for (size_t i = 0; i < domains.size(); ++i)
            record->queue.push_back(
                {static_cast<int64_t>(i + 1), domains[i], domain_state::pending});
        // A run is recorded only when it stores and has domains; a failed record leaves run_id 0,
        // so later steps record nothing.
        const bool stores = context.library && context.library->is_open() &&
                            context.view.ticked(control_id::store_box);
        if (stores && !domains.empty())
            context.guard.act([&] {
                record->run_id = record_run(*context.library, site_code(record->site), domains,
                                            time_to_text(std::nullopt, time_style::dashes))
                                     .value_or(0);
            });
    }
    record->domains_total = domains.size();
    return domains;
}

void begin_domain(run_context& context, size_t i, const std::string& domain)
{
    // Each domain after the first takes the next proxy of a proxy list.
    if (i > 1)
        use_next_proxy(context.web, context.network, context.site);
    run_record* record = context.record;
    if (!record)
        return;
    // A resumed queue keeps its stored positions: with positions 2 and 4, i = 2 gives position 4.
    record->position =
        i <= record->queue.size() ? record->queue[i - 1].position : static_cast<int64_t>(i);
    // Every row stored for this domain carries this origin.
    record->origin = {domain_key(domain), site_code(record->site), record->run_id};
    // Reset for each domain; the outcome is done unless a step sets another.
    record->rows = record->pages = 0;
    record->outcome = domain_state::done;
    record->reason.clear();
    // A claimed domain was marked working by its claim.
    if (record->run_id > 0 && context.library && i <= record->queue.size() && !record->claim)
        context.guard.act(
            [&] { start_run_domain(*context.library, record->run_id, record->queue[i - 1]); });
}

void note_page(run_context& context)
{
    if (context.record)
        ++context.record->pages;
}

void set_domain_outcome(run_context& context, domain_state state, std::string reason)
{
    if (!context.record)
        return;
    context.record->outcome = state;
    context.record->reason = std::move(reason);
}

void end_domain(run_context& context)
{
    run_record* record = context.record;
    if (!record)
        return;
    // A blocked domain is to be collected again: the run stays unfinished.
    if (record->outcome != domain_state::blocked)
        ++record->domains_finished;
    // A claimed domain is ended by the worker, not here.
    if (record->run_id > 0 && context.library && !record->claim)
        context.guard.act([&] {
            finish_run_domain(*context.library, record->run_id, record->position, record->outcome,
                              record->rows, record->pages, record->reason);
        });
}

void end_recorded_run(run_context& context)
{
    run_record* record = context.record;
    // A queue run ends when the last of its domains ends (library/run_queue.h).
    if (!record || record->run_id <= 0 || !context.library || record->claim)
        return;
    // Also after a stop: the run's end is the record of the stop itself, and what makes the run
    // resumable.
    const bool complete =
        !run_stopped(context) && record->domains_finished >= record->domains_total;
    finish_run(*context.library, record->run_id, complete ? run_state::done : run_state::stopped,
               time_to_text(std::nullopt, time_style::dashes));
}

void show_progress(run_context& context, size_t i)
{
    // Progress is i of the list's size: i = 1 of 4 entries gives percent_text(1, 4).
    const size_t entries = context.domains.size();
    context.view.set_caption(control_id::progress_label,
                             percent_text(static_cast<int64_t>(i), static_cast<int64_t>(entries)));
}

bool pause_after_page(run_context& context, int low, int high, bool reseed)
{
    // The pause is drawn between low and high seconds; reseed is passed to the pacer.
    const int seconds = context.pace.draw_seconds(low, high, reseed);
    if (context.report)
        context.report->waiting(seconds);
    // Widened before multiplying, so the millisecond count cannot overflow int; the token cuts the
    // wait short on a stop.
    context.pace.pace_delay(static_cast<int64_t>(seconds) * 1000, context.guard.token());
    // After a stop, false is returned and the reporter is not set back to working.
    if (run_stopped(context))
        return false;
    if (context.report)
        context.report->working();
    return true;
}

} // namespace ciku
