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
    fields.real_link = context.web.resolve_redirect(group_text(match, page, 5));
    if (run_stopped(context))
        return false;
    fields.title = group_text(match, page, 6);
    return complete_row(context, row, fields, true);
}

enum class page_outcome { next, page_limit, stopped };

// One result page: the page-limit check, its rows, the progress and the pause.
page_outcome collect_site_c_page(run_context& context, const std::string& domain, int64_t p,
                                 size_t i)
{
    const std::string page = context.web.fetch_page(site_c_address(context, domain, p));
    if (run_stopped(context))
        return page_outcome::stopped;
    note_page(context);
    if (gbk_contains(page, CIKU_GBK("只能查10页"))) {
        context.view.message(
            CIKU_GBK("Vornet提示您，未注册用户只能查10页，请用IE浏览器登陆Vornet网站。"),
            CIKU_GBK("提示"));
        if (run_stopped(context))
            return page_outcome::stopped;
        context.view.browse("http://" + context.hosts.site_c + "/");
        return page_outcome::page_limit;
    }
    for (const regex_match& match : match_rows(context, site_c_row_pattern(), page))
        if (!add_site_c_row(context, page, match))
            return page_outcome::stopped;
    if (run_stopped(context))
        return page_outcome::stopped;
    show_progress(context, i);
    return pause_after_page(context, 1, 5, false) ? page_outcome::next : page_outcome::stopped;
}

// One domain: its count, then its result pages up to the page limit. False once stopped.
bool collect_site_c_domain(run_context& context, const std::string& domain, size_t i)
{
    const std::string count_page = context.web.fetch_page(site_c_address(context, domain, 1));
    if (run_stopped(context))
        return false;
    if (count_page.empty())
        set_domain_outcome(context, domain_state::failed);
    const int64_t count = read_record_count(
        text_between(count_page, CIKU_GBK("累计找到<strong>"), CIKU_GBK("</strong>条记录</td>")));
    const int64_t pages = page_count(count, rows_per_page);
    context.view.set_caption(control_id::hint_label,
                             count_label_text(CIKU_GBK("去查网：词条"), count, pages));
    for (int64_t p = 1; p <= pages; ++p) {
        const page_outcome outcome = collect_site_c_page(context, domain, p, i);
        if (outcome == page_outcome::stopped)
            return false;
        if (outcome == page_outcome::page_limit)
            break;
    }
    return true;
}

} // namespace

const std::string& site_c_row_pattern()
{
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
    set_up_list(context, site_c_columns());
    lock_inputs(context);

    const std::vector<std::string> domains = begin_domain_loop(context);
    for (size_t i = 1; i <= domains.size(); ++i) {
        if (run_stopped(context))
            return;
        begin_domain(context, i, domains[i - 1]);
        if (!collect_site_c_domain(context, domains[i - 1], i))
            return;
        end_domain(context);
    }
    end_of_run(context);
}

} // namespace ciku
