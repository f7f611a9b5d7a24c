// The site A (晴岚) rank-word collector: 25 rows to a page, nine list columns, the article
// and store steps per row. Runs on the rank-word worker.
#include <array>

#include "collect/rank_word_steps.h"
#include "net/web_client.h"
#include "text/charset.h"
#include "text/gbk_text.h"

namespace ciku
{
namespace
{

constexpr int64_t rows_per_page = 25;

std::span<const list_column> site_a_columns()
{
    // Static, so the span handed back stays valid after the call returns and set_up_list can read
    // it. The headings follow site_a_row's field order after column 0, the row number.
    static const std::array<list_column, 9> columns{{
        {CIKU_GBK("序号"), 50},
        {CIKU_GBK("关键字"), 100},
        {CIKU_GBK("排名"), 40},
        {CIKU_GBK("搜索量"), 50},
        {CIKU_GBK("PC端"), 40},
        {CIKU_GBK("移动端"), 45},
        {CIKU_GBK("收录量"), 70},
        {CIKU_GBK("真实链接"), 150},
        {CIKU_GBK("网页标题"), 300},
    }};
    return columns;
}

std::string site_a_address(const run_context& context, const std::string& domain,
                           const std::string& page_part)
{
    // The count page asks for page_part "1", so the count page and result page 1 share this
    // address and page 1 is fetched twice.
    return "http://" + context.hosts.site_a + "/baidu/" + address_piece(domain) + "/" + page_part +
           "/position/";
}

// The result page's body bytes as text: repaired, recoded from UTF-8 to GB18030 (empty when
// they are not valid UTF-8) and cut at the first NUL.
std::string site_a_page_text(const std::string& bytes)
{
    // The NUL repair has to run on the UTF-8 bytes before recoding. A failed recode gives the
    // empty text, which the caller checks.
    std::string text = recode_bytes(repair_nul_dots(bytes), "UTF-8", "GB18030");
    // Any NUL left after the repair ends the text, so nothing after it is matched.
    const size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
    return text;
}

// One match as one row; false once the run is stopped.
bool add_site_a_row(run_context& context, const std::string& page, const regex_match& match)
{
    // The row is appended before its texts are read. A stop gives -1 here and the page ends.
    const int row = append_result_row(context);
    if (row < 0)
        return false;
    site_a_row fields;
    // Groups 1 to 8 are the pattern's captures in order: keyword, rank, search volume, PC volume,
    // mobile volume, indexed pages, link, title.
    fields.keyword = group_text(match, page, 1);
    fields.rank = group_text(match, page, 2);
    fields.search_volume = group_text(match, page, 3);
    fields.pc_volume = group_text(match, page, 4);
    fields.mobile_volume = group_text(match, page, 5);
    fields.indexed_pages = group_text(match, page, 6);
    // The redirect lookup is itself a fetch, so a stop can land during it. The check below keeps a
    // stopped run from completing the row.
    fields.real_link = resolve_row_link(context, group_text(match, page, 7));
    if (run_stopped(context))
        return false;
    fields.title = strip_title_spans(group_text(match, page, 8));
    // True: site A's rows go through the article step as well as the store step.
    return complete_row(context, row, fields, true);
}

// One result page: its rows, then the progress.
page_verdict collect_site_a_page(run_context& context, const std::string& domain, int64_t p,
                                 int64_t pages, size_t i)
{
    context.report->pages(static_cast<int>(p), static_cast<int>(pages));
    const std::string address = site_a_address(context, domain, number_text(p));
    // Taken as raw bytes, which site_a_page_text repairs and recodes itself.
    const std::string bytes = context.web.http_get_bytes(address);
    if (const page_verdict fetched = judge_fetch(context, address, bytes);
        fetched != page_verdict::usable)
        return fetched;
    // The page counts as read once its fetch is judged usable, even when it then proves not to be
    // UTF-8.
    note_page(context);
    const std::string page = site_a_page_text(bytes);
    // Bytes that give the empty text mean the recode failed. Matching still goes on: the empty
    // page gives zero matches and is under 2 KB, so judge_rows adds no no_rows.
    if (!bytes.empty() && page.empty())
        report_reason(context, reason_code::fetch_failed,
                      "the page is not valid UTF-8, " + std::to_string(bytes.size()) + " bytes",
                      address);
    // This notice is reported as blocked and shown. Unlike a refusal found by judge_fetch, it
    // neither ends the run nor skips the page.
    if (gbk_contains(page, CIKU_GBK("您所在IP今天已经提交"))) {
        // The site refused this address today; the page is matched all the same.
        report_reason(context, reason_code::blocked, CIKU_GBK("您所在IP今天已经提交次数超过限制"),
                      address);
        context.view.message(CIKU_GBK("您所在IP今天已经提交次数超过限制！"), CIKU_GBK("友情提示"));
        if (run_stopped(context))
            return page_verdict::stopped;
    }
    const std::vector<regex_match> matches = match_rows(context, site_a_row_pattern(), page);
    if (const page_verdict judged = judge_rows(context, address, page, matches.size());
        judged != page_verdict::usable)
        return judged;
    for (const regex_match& match : matches)
        if (!add_site_a_row(context, page, match))
            return page_verdict::stopped;
    // Catches a stop after the last row, or on a page with no rows, before the progress is shown.
    if (run_stopped(context))
        return page_verdict::stopped;
    // Progress goes by the domain index i, not by page, so it moves only as domains finish.
    show_progress(context, i);
    return page_verdict::usable;
}

// One domain: its count, then its result pages.
page_verdict collect_site_a_domain(run_context& context, const std::string& domain, size_t i,
                                   size_t n)
{
    // Set before any fetch, so reasons reported for this domain's pages carry it.
    context.report->set_subject(domain);
    context.report->domain(static_cast<int>(i), static_cast<int>(n));
    const std::string address = site_a_address(context, domain, "1");
    const std::string count_page = context.web.fetch_page(address);
    if (const page_verdict fetched = judge_fetch(context, address, count_page);
        fetched != page_verdict::usable)
        return fetched;
    // judge_fetch reports fetch_failed for an empty page and still judges it usable. The domain is
    // then marked failed, its count reads 0 and no pages are collected.
    if (count_page.empty())
        set_domain_outcome(context, domain_state::failed);
    const std::string count_mark = "<span class=\"red\"> ";
    check_count_mark(context, address, count_page, count_mark);
    // The leading number after the mark: "1,234 ..." gives 1234, and 1234 over 25 rounded up gives
    // 50 pages.
    const int64_t count = read_record_count(text_after(count_page, count_mark));
    const int64_t pages = page_count(count, rows_per_page);
    context.view.set_caption(control_id::hint_label,
                             count_label_text(CIKU_GBK("晴岚网：词条"), count, pages));
    for (int64_t p = 1; p <= pages; ++p)
        if (const page_verdict v = collect_site_a_page(context, domain, p, pages, i);
            v != page_verdict::usable)
            return v;
    return page_verdict::usable;
}

} // namespace

const std::string& site_a_row_pattern()
{
    // Line ends are matched as literal CRLF. A page laid out otherwise gives no matches, which
    // judge_rows reports as no_rows once the page is 2 KB or more.
    static const std::string pattern =
        "<td>\\d+</td>\r\n"
        "<td class=\"blue t_l word\">\r\n"
        "<a rel=\"nofollow\" target=\"_blank\" href=\".*?\">(.*?)</a>[\\s\\S]*?\r\n"
        "<td class=\"blue\" align=\"center\"><span class=\"pos\">(\\d+)</span></td>\r\n"
        "<td align=\"right\">\r\n"
        "<a target=\"_blank\" class=\"zhishu\" href=\".*?\">(\\d+)</a>\r\n"
        "</td>\r\n"
        "<td align=\"right\">(\\d+)</td>\r\n"
        "<td align=\"right\">(\\d+)</td>\r\n"
        "<td align=\"right\">\r\n"
        "<a rel=\"nofollow\" target=\"_blank\" href=\".*?\">(\\d+)</a>\r\n"
        "</td>\r\n"
        "<td class=\"blue t_l\">\r\n"
        "</a>\r\n"
        "<a name=\"baiduLink\" rel=\"nofollow\" target=\"_blank\" href=\"(.*?)\">(.*?)\\n?</td>";
    return pattern;
}

void collect_site_a(run_context& context)
{
    // Runs before anything is locked, so an empty domain box leaves the controls as they were.
    if (!domain_check(context))
        return;
    // The scope lasts until the function returns, early returns on a stop included.
    report_scope scope(context, CIKU_GBK("晴岚"));
    set_up_list(context, site_a_columns());
    lock_inputs(context);

    const std::vector<std::string> domains = begin_domain_loop(context);
    for (size_t i = 1; i <= domains.size(); ++i) {
        // Returning skips end_of_run: the stop empties the list and enables the controls itself.
        if (run_stopped(context))
            return;
        begin_domain(context, i, domains[i - 1]);
        const page_verdict v = collect_site_a_domain(context, domains[i - 1], i, domains.size());
        if (v == page_verdict::stopped)
            return;
        // Also runs for a blocked domain, so it is recorded with its outcome before the loop
        // breaks. The domains after it stay unfinished, and end_recorded_run records the run
        // stopped.
        end_domain(context);
        if (v == page_verdict::blocked)
            break;
    }
    // Reached after every domain, or after a block.
    end_of_run(context);
}

} // namespace ciku
