// The site B (站长工具) rank-word collector: 20 rows to a page, seven list columns with the
// ranking and index figures crossed, the rate-limit notice that ends the run, the store step
// per row and a reseeded 2 to 7 s pause after every result page. Runs on the rank-word worker.
#include <array>

#include "collect/rank_word_steps.h"
#include "net/web_client.h"
#include "text/charset.h"
#include "text/gbk_text.h"

namespace ciku
{
namespace
{

// 45 records give 3 pages here (20, 20, 5).
constexpr int64_t rows_per_page = 20;

std::span<const list_column> site_b_columns()
{
    // The 指数 column holds search_volume. The headings follow site_bc_row's field order after
    // column 0.
    static const std::array<list_column, 7> columns{{
        {CIKU_GBK("序号"), 50},
        {CIKU_GBK("关键字"), 100},
        {CIKU_GBK("排名"), 40},
        {CIKU_GBK("指数"), 50},
        {CIKU_GBK("收录量"), 70},
        {CIKU_GBK("真实链接"), 200},
        {CIKU_GBK("网页标题"), 200},
    }};
    return columns;
}

std::string site_b_count_address(const run_context& context, const std::string& domain)
{
    // The count address has no page number. Unlike site A's, it differs from every result page
    // address, so page 1 is fetched only once.
    return "http://" + context.hosts.site_b + "/baidusort.aspx?host=" + address_piece(domain) +
           "&sortType=0";
}

std::string site_b_result_address(const run_context& context, const std::string& domain, int64_t p)
{
    return "http://" + context.hosts.site_b + "/baidusort.aspx?host=" + address_piece(domain) +
           "&st=0&c=&sortType=0&page=" + number_text(p);
}

// One match as one row; false once the run is stopped.
bool add_site_b_row(run_context& context, const std::string& page, const regex_match& match)
{
    const int row = append_result_row(context);
    if (row < 0)
        return false;
    // The site's page gives the index figure (its search volume) before the ranking position.
    site_bc_row fields;
    fields.keyword = group_text(match, page, 1);
    fields.search_volume = group_text(match, page, 2);
    fields.rank = group_text(match, page, 3);
    fields.indexed_pages = group_text(match, page, 4);
    // The lookup is a fetch; the stop check after it keeps a stopped run from completing the row.
    fields.real_link = resolve_row_link(context, group_text(match, page, 5));
    if (run_stopped(context))
        return false;
    fields.title = clean_site_b_title(group_text(match, page, 6));
    // False: site B's rows skip the article step and go only through the store step.
    return complete_row(context, row, fields, false);
}

// One result page: its rows, the progress and the pause.
page_verdict collect_site_b_page(run_context& context, const std::string& domain, int64_t p,
                                 int64_t pages, size_t i)
{
    context.report->pages(static_cast<int>(p), static_cast<int>(pages));
    const std::string address = site_b_result_address(context, domain, p);
    const std::string page = context.web.fetch_page(address);
    if (const page_verdict fetched = judge_fetch(context, address, page);
        fetched != page_verdict::usable)
        return fetched;
    // Counted as read only after judge_fetch accepts the page.
    note_page(context);
    const std::vector<regex_match> matches = match_rows(context, site_b_row_pattern(), page);
    if (const page_verdict judged = judge_rows(context, address, page, matches.size());
        judged != page_verdict::usable)
        return judged;
    for (const regex_match& match : matches)
        if (!add_site_b_row(context, page, match))
            return page_verdict::stopped;
    if (run_stopped(context))
        return page_verdict::stopped;
    show_progress(context, i);
    // Reseeded, between 2 and 7 whole seconds. A stop during the pause ends the domain as stopped.
    return pause_after_page(context, 2, 7, true) ? page_verdict::usable : page_verdict::stopped;
}

// rate_limited comes from this collector's own reading of the site's error notice, not from
// judge_fetch or block_run. Both rate_limited and blocked end the domain loop.
enum class domain_outcome { next, rate_limited, blocked, stopped };

// One domain: the rate-limit check, its count, then its result pages.
domain_outcome collect_site_b_domain(run_context& context, const std::string& domain, size_t i,
                                     size_t n)
{
    context.report->set_subject(domain);
    context.report->domain(static_cast<int>(i), static_cast<int>(n));
    const std::string address = site_b_count_address(context, domain);
    const std::string count_page = context.web.fetch_page(address);
    // Only a stop is checked here. judge_fetch waits until after the error notice has been read,
    // so a rate-limit page gets this collector's message and blocked outcome first.
    if (run_stopped(context))
        return domain_outcome::stopped;
    // An empty count page is marked failed. judge_fetch later reports fetch_failed, the count
    // reads 0 and the domain ends with no pages.
    if (count_page.empty())
        set_domain_outcome(context, domain_state::failed);

    // The site's error text, if any. "频繁" in it marks the rate limit.
    const std::string error = text_between(count_page, "<div class=\"errormsg\">", "</div>");
    if (gbk_contains(error, CIKU_GBK("频繁"))) {
        report_reason(context, reason_code::blocked, error, address);
        context.view.message(CIKU_GBK("站长工具提示：") + error, CIKU_GBK("提示"));
        // Recorded blocked with the site's own error text as the reason.
        set_domain_outcome(context, domain_state::blocked, error);
        // A stop during the message takes precedence over the rate limit.
        return run_stopped(context) ? domain_outcome::stopped : domain_outcome::rate_limited;
    }
    switch (judge_fetch(context, address, count_page)) {
    case page_verdict::stopped:
        return domain_outcome::stopped;
    case page_verdict::blocked:
        return domain_outcome::blocked;
    case page_verdict::usable:
        break;
    }

    const std::string count_mark = CIKU_GBK("关键词数：<font color=\"blue\">");
    check_count_mark(context, address, count_page, count_mark);
    // The number between the mark and "</font>": "1,234" gives 1234, and 1234 over 20 rounded up
    // gives 62 pages.
    const int64_t count = read_record_count(text_between(count_page, count_mark, "</font>"));
    const int64_t pages = page_count(count, rows_per_page);
    context.view.set_caption(control_id::hint_label,
                             count_label_text(CIKU_GBK("云梯：词条"), count, pages));
    // Every page that ends neither stopped nor blocked leads on to the next page.
    for (int64_t p = 1; p <= pages; ++p) {
        const page_verdict v = collect_site_b_page(context, domain, p, pages, i);
        if (v == page_verdict::stopped)
            return domain_outcome::stopped;
        if (v == page_verdict::blocked)
            return domain_outcome::blocked;
    }
    return domain_outcome::next;
}

} // namespace

const std::string& site_b_row_pattern()
{
    // The blank runs (49, 48 and 96) must match the page's indentation exactly, or no rows match.
    // The title group uses [\s\S], so a title may span lines.
    static const std::string pattern =
        "tr >\r\n" + std::string(49, ' ') + "<td class=\"rowid\">\\d+</td>" + std::string(48, ' ') +
        "<td nowrap=\"nowrap\"><a href=\".*?\" target=\"_blank\">(.*?)</a>[\\s\\S]*?"
        "<td nowrap=\"nowrap\"><a href=\".*?\" target=\"_blank\">(\\d+)</a></td>\r\n" +
        std::string(48, ' ') + "<td nowrap=\"nowrap\">(\\d+)</td>\r\n" + std::string(48, ' ') +
        "<td nowrap=\"nowrap\">(\\d+)</td>\r\n" + std::string(96, ' ') +
        "<td colspan=\"2\" nowrap=\"nowrap\"><a href=\"(.*?)\" target=\"_blank\">([\\s\\S]*?)</a>";
    return pattern;
}

void collect_site_b(run_context& context)
{
    if (!domain_check(context))
        return;
    report_scope scope(context, CIKU_GBK("站长工具"));
    set_up_list(context, site_b_columns());
    lock_inputs(context);

    const std::vector<std::string> domains = begin_domain_loop(context);
    for (size_t i = 1; i <= domains.size(); ++i) {
        // Returning skips end_of_run, leaving domain_list and the controls to the stop.
        if (run_stopped(context))
            return;
        begin_domain(context, i, domains[i - 1]);
        const domain_outcome outcome =
            collect_site_b_domain(context, domains[i - 1], i, domains.size());
        if (outcome == domain_outcome::stopped)
            return;
        // The refused domain is ended and the loop breaks. end_of_run still follows, since the run
        // was not stopped.
        if (outcome == domain_outcome::rate_limited || outcome == domain_outcome::blocked) {
            // The refused domain is recorded blocked; it and the rest stay for a resume.
            end_domain(context);
            break;
        }
        end_domain(context);
    }
    // Reached after every domain, or after a rate limit or block.
    end_of_run(context);
}

} // namespace ciku
