// The site C (去查网) rank-word collector: 20 rows to a page, seven list columns, the
// page-limit notice that opens the site's home page and moves on to the next domain, the
// article and store steps per row and a 1 to 5 s pause after every result page. Runs on the
// rank-word worker.
#include <array>

#include "collect/rank_word_steps.h"
#include "net/web_client.h"
#include "text/charset.h"
#include "text/gbk_text.h"

namespace ciku
{
namespace
{

// As with site B, 45 records give 3 pages.
constexpr int64_t rows_per_page = 20;

std::span<const list_column> site_c_columns()
{
    static const std::array<list_column, 7> columns{{
        {CIKU_GBK("序号"), 50},
        {CIKU_GBK("关键字"), 100},
        {CIKU_GBK("排名"), 40},
        {CIKU_GBK("搜索量"), 70},
        {CIKU_GBK("收录量"), 120},
        {CIKU_GBK("真实链接"), 200},
        {CIKU_GBK("网页标题"), 200},
    }};
    return columns;
}

std::string site_c_address(const run_context& context, const std::string& domain, int64_t p)
{
    // The count page is page 1's address, so page 1 is fetched once for the count and again for
    // its rows.
    return "http://" + context.hosts.site_c + "/baidu/" + address_piece(domain) + "/1/" +
           number_text(p) + "/";
}

// One match as one row; false once the run is stopped.
bool add_site_c_row(run_context& context, const std::string& page, const regex_match& match)
{
    const int row = append_result_row(context);
    if (row < 0)
        return false;
    site_bc_row fields;
    fields.keyword = group_text(match, page, 1);
    fields.rank = group_text(match, page, 2);
    fields.search_volume = group_text(match, page, 3);
    fields.indexed_pages = group_text(match, page, 4);
    // The lookup may meet a stop; the check below keeps a stopped run from completing the row.
    fields.real_link = resolve_row_link(context, group_text(match, page, 5));
    if (run_stopped(context))
        return false;
    // Taken as matched, with no cleaning, unlike sites A and B.
    fields.title = group_text(match, page, 6);
    // True: site C's rows go through the article step and the store step.
    return complete_row(context, row, fields, true);
}

// page_limit ends only the current domain's pages; the run goes on with the next domain.
enum class page_outcome { next, page_limit, blocked, stopped };

// Maps judge_fetch and judge_rows verdicts: usable becomes next, the others keep their meaning.
page_outcome outcome_of(page_verdict verdict)
{
    switch (verdict) {
    case page_verdict::stopped:
        return page_outcome::stopped;
    case page_verdict::blocked:
        return page_outcome::blocked;
    case page_verdict::usable:
        break;
    }
    return page_outcome::next;
}

// One result page: the page-limit check, its rows, the progress and the pause.
page_outcome collect_site_c_page(run_context& context, const std::string& domain, int64_t p,
                                 int64_t pages, size_t i)
{
    context.report->pages(static_cast<int>(p), static_cast<int>(pages));
    const std::string address = site_c_address(context, domain, p);
    const std::string page = context.web.fetch_page(address);
    // Only a stop is checked before the page-limit check, so the limit notice is handled here
    // before judge_fetch sees the page.
    if (run_stopped(context))
        return page_outcome::stopped;
    // Counted before the limit check, so a limit page also counts as read.
    note_page(context);
    // The limit page is reported as blocked and shown, but the domain is not marked blocked.
    if (gbk_contains(page, CIKU_GBK("只能查10页"))) {
        report_reason(context, reason_code::blocked, CIKU_GBK("未注册用户只能查10页"), address);
        context.view.message(
            CIKU_GBK("Vornet提示您，未注册用户只能查10页，请用IE浏览器登陆Vornet网站。"),
            CIKU_GBK("提示"));
        if (run_stopped(context))
            return page_outcome::stopped;
        // Opened only after the stop check, so a stopped run opens nothing.
        context.view.browse("http://" + context.hosts.site_c + "/");
        return page_outcome::page_limit;
    }
    if (const page_verdict fetched = judge_fetch(context, address, page);
        fetched != page_verdict::usable)
        return outcome_of(fetched);
    const std::vector<regex_match> matches = match_rows(context, site_c_row_pattern(), page);
    if (const page_verdict judged = judge_rows(context, address, page, matches.size());
        judged != page_verdict::usable)
        return outcome_of(judged);
    for (const regex_match& match : matches)
        if (!add_site_c_row(context, page, match))
            return page_outcome::stopped;
    if (run_stopped(context))
        return page_outcome::stopped;
    show_progress(context, i);
    // Not reseeded, between 1 and 5 whole seconds. A stop during the pause ends the domain.
    return pause_after_page(context, 1, 5, false) ? page_outcome::next : page_outcome::stopped;
}

// One domain: its count, then its result pages up to the page limit.
page_verdict collect_site_c_domain(run_context& context, const std::string& domain, size_t i,
                                   size_t n)
{
    context.report->set_subject(domain);
    context.report->domain(static_cast<int>(i), static_cast<int>(n));
    const std::string address = site_c_address(context, domain, 1);
    const std::string count_page = context.web.fetch_page(address);
    if (const page_verdict fetched = judge_fetch(context, address, count_page);
        fetched != page_verdict::usable)
        return fetched;
    // An empty page, already reported fetch_failed by judge_fetch, marks the domain failed. Its
    // count reads 0 and no pages follow.
    if (count_page.empty())
        set_domain_outcome(context, domain_state::failed);
    const std::string count_mark = CIKU_GBK("累计找到<strong>");
    check_count_mark(context, address, count_page, count_mark);
    const int64_t count =
        read_record_count(text_between(count_page, count_mark, CIKU_GBK("</strong>条记录</td>")));
    const int64_t pages = page_count(count, rows_per_page);
    context.view.set_caption(control_id::hint_label,
                             count_label_text(CIKU_GBK("去查网：词条"), count, pages));
    for (int64_t p = 1; p <= pages; ++p) {
        const page_outcome outcome = collect_site_c_page(context, domain, p, pages, i);
        if (outcome == page_outcome::stopped)
            return page_verdict::stopped;
        if (outcome == page_outcome::blocked)
            return page_verdict::blocked;
        // After a page limit the domain returns usable. No other outcome has been set, so
        // end_domain records it as done.
        if (outcome == page_outcome::page_limit)
            break;
    }
    return page_verdict::usable;
}

} // namespace

const std::string& site_c_row_pattern()
{
    // The whole pattern is GBK. Unlike sites A and B, cells are joined by .*?, and the volume cell
    // allows an optional "<" before its digits.
    static const std::string pattern = CIKU_GBK(
        "<tr  bgcolor=\"#.*?\">.*?<td height=\"34\" align=\"center\">\\d+</td>.*?"
        "<td height=\"34\" align=\"left\"><a href=\".*?\" target=\"_blank\">(.*?)<.*?</td>.*?"
        "<td height=\"34\" align=\"center\">第(\\d+)位</td>.*?"
        "<td height=\"34\" align=\"right\"><?(\\d+)</td>.*?"
        "<td height=\"34\" align=\"right\">(\\d+)</td>.*?"
        "<td height=\"34\" align=\"left\"><a href=\"(.*?)\" target=\"_blank\">(.*?)</a>.*?</td>.*?"
        "</tr>");
    return pattern;
}

void collect_site_c(run_context& context)
{
    if (!domain_check(context))
        return;
    report_scope scope(context, CIKU_GBK("去查网"));
    set_up_list(context, site_c_columns());
    lock_inputs(context);

    const std::vector<std::string> domains = begin_domain_loop(context);
    for (size_t i = 1; i <= domains.size(); ++i) {
        // Returning skips end_of_run: the stop leaves domain_list and the controls to itself.
        if (run_stopped(context))
            return;
        begin_domain(context, i, domains[i - 1]);
        const page_verdict v = collect_site_c_domain(context, domains[i - 1], i, domains.size());
        if (v == page_verdict::stopped)
            return;
        // Runs for blocked domains too, before the break; the rest stay unfinished for a resume.
        end_domain(context);
        if (v == page_verdict::blocked)
            break;
    }
    // Reached after every domain, or after a block. A page limit never stops the loop.
    end_of_run(context);
}

} // namespace ciku
