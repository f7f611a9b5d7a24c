// The Baidu result collector: the body of the Baidu result worker, and its two text helpers.
#include <algorithm>
#include <array>
#include <string_view>

#include "mining/baidu_run.h"
#include "mining/site_info.h"
#include "net/refusal.h"
#include "net/web_client.h"
#include "run/reasons.h"
#include "text/charset.h"
#include "text/gbk_text.h"
#include "text/regex_match.h"

namespace ciku
{
namespace
{

struct column {
    const char* heading; // UTF-8
    int width;
};

// Columns 0 to 6 are the short layout; all nineteen the full one.
constexpr size_t short_layout = 7;
constexpr std::array<column, 19> columns{{
    {"序号", 50},         {"关键词", 100},      {"域名", 40},         {"排名", 40},
    {"百度快照", 50},     {"网页标题", 200},    {"网页URL", 200},     {"域名创建时间", 50},
    {"域名过期时间", 50}, {"PR", 50},           {"BR", 50},           {"百度快照", 50},
    {"外链", 50},         {"百度流量最小", 50}, {"百度流量最大", 50}, {"出站链接", 50},
    {"首页内链", 50},     {"百度收录", 50},     {"百度反向链接", 50},
}};

// One organic result: 1 position, 2 redirecting link, 3 title markup, 4 displayed address
// before the date, 5 snapshot date.
constexpr const char* result_pattern =
    R"re(<div class="result c-container" id="(\d+)".*?<h3 class="t"><a [\s\S]*?href = "(.*?)")re"
    R"re([\s\S]*?>(.*?)</h3>.*?<div class="f13"><span class="g">(.*?)(\d{4}-\d{2}-\d{2}).*?</span>)re";

// Each page asks for ten results, so the offset steps by ten: the seven pages are the first
// seventy results without gaps (steps of a hundred would skip ninety of every hundred).
constexpr int pages = 7;
constexpr int results_per_page = 10;

std::string search_address(const std::string& host, const std::string& keyword, int page)
{
    return "http://" + host + "/s?wd=" + url_encode(keyword) +
           "&rn=10&pn=" + number_text(int64_t{(page - 1) * results_per_page});
}

void append_site_info(std::vector<std::string>& cells, const site_info& info)
{
    cells.push_back(info.created);
    cells.push_back(info.expires);
    cells.push_back(number_text(int64_t{info.pr}));
    cells.push_back(number_text(int64_t{info.br}));
    cells.push_back(info.snapshot);
    cells.push_back(number_text(int64_t{info.backlinks}));
    cells.push_back(number_text(int64_t{info.traffic_min}));
    cells.push_back(number_text(int64_t{info.traffic_max}));
    cells.push_back(number_text(int64_t{info.outbound_links}));
    cells.push_back(number_text(int64_t{info.home_links}));
    cells.push_back(number_text(int64_t{info.indexed}));
    cells.push_back(number_text(int64_t{info.reverse_links}));
}

// A stop wakes the run's requests through its token before the guard records it; a request
// that returned because of the stop must not be taken for an answer.
bool stopping(const run_guard& guard)
{
    return guard.token().stop_requested() || guard.stop_requested();
}

} // namespace

std::string clean_title(const std::string& text)
{
    std::string title = text;
    for (std::string_view tag :
         {"<em>", "</em>", "</a>", "</span>", "<span class=\"icon-unsafe-icon\">"})
        title = replace_all(title, tag, "");
    return title;
}

void collect_baidu(baidu_context& context)
{
    run_view& view = context.view;
    const std::string keyword = view.text(control_id::baidu_keyword_box);
    if (keyword.empty()) {
        view.set_focus(control_id::baidu_keyword_box);
        view.message(CIKU_GBK("请输入关键词"), CIKU_GBK("提示"));
        return;
    }

    view.clear_list(list_id::baidu, true);
    const size_t column_count = view.ticked(control_id::seo_box) ? columns.size() : short_layout;
    for (size_t c = 0; c < column_count; ++c)
        view.add_column(list_id::baidu, utf8_to_gbk_text(columns[c].heading), columns[c].width);

    view.set_enabled(control_id::baidu_keyword_box, false);
    view.set_enabled(control_id::baidu_button, false);

    run_report report(view, context.home, "baidu", CIKU_GBK("百度"));
    report.set_subject(keyword);
    auto reason = [&](reason_code code, const std::string& text, const std::string& address) {
        if (!stopping(context.guard))
            report.reason(code, text, address);
    };
    if (!stopping(context.guard))
        tell_network_setup(context.network, view, reason);
    // A refusal ends the run at once, with the rows listed so far.
    auto blocked = [&](const std::string& why, const std::string& address) {
        reason(reason_code::blocked, why, address);
        if (stopping(context.guard))
            return;
        view.message(CIKU_GBK("百度被拦截（") + why + CIKU_GBK("），已停止采集；已采集") +
                         number_text(report.progress().rows) + CIKU_GBK("条。"),
                     CIKU_GBK("提示"));
        report.finished(true);
    };

    const regex_limits limits{context.guard.token()};
    bool refused = false;
    for (int page = 1; page <= pages && !refused; ++page) {
        if (stopping(context.guard))
            return;
        report.pages(page, pages);
        const std::string address = search_address(context.hosts.baidu, keyword, page);
        const std::string html = context.web.fetch_page(address);
        if (stopping(context.guard))
            return;
        if (const auto why = refusal(context.web.last_outcome())) {
            blocked(*why, address);
            refused = true;
            break;
        }
        if (html.empty())
            reason(reason_code::fetch_failed, fetch_failure_text(context.web.last_outcome()),
                   address);
        std::vector<regex_match> matches;
        if (text_to_int(regex_all_matches(result_pattern, html, matches, limits)) <= 0) {
            if (!html.empty() && is_verification_page(html)) {
                blocked(verification_why(), address);
                refused = true;
            } else if (html.size() >= 2048) {
                reason(reason_code::no_rows,
                       std::to_string(html.size()) + " bytes, no result matched", address);
            }
            continue;
        }

        for (const regex_match& match : matches) {
            if (stopping(context.guard))
                return;
            // Every request of the row is made before the row is appended, so that a stop
            // in the middle of them leaves no empty row behind.
            std::vector<std::string> cells{
                std::string(),
                keyword,
                url_host(group_text(match, html, 4)),
                group_text(match, html, 1),
                group_text(match, html, 5),
                clean_title(group_text(match, html, 3)),
                context.web.resolve_redirect(group_text(match, html, 2)),
            };
            if (cells.back().empty() && !stopping(context.guard)) {
                const request_outcome& lookup = context.web.last_outcome();
                reason(reason_code::fetch_failed,
                       lookup.error.empty() ? "no Location, HTTP " + std::to_string(lookup.status)
                                            : lookup.error,
                       group_text(match, html, 2));
            }
            if (view.ticked(control_id::seo_box))
                append_site_info(cells,
                                 probe_site_info(context.web, context.hosts, cells[2], reason));
            // A box ticked after a short layout was chosen still probes, but the list has
            // no columns for the figures.
            cells.resize(std::min(cells.size(), column_count));
            if (stopping(context.guard))
                return;

            const int row = view.append_row(list_id::baidu);
            if (row < 0)
                return;
            cells[0] = number_text(int64_t{row} + 1);
            view.set_row(list_id::baidu, row, cells);
            if (!stopping(context.guard))
                report.row_listed();
        }
    }

    if (stopping(context.guard))
        return;
    if (!refused)
        report.finished(false);
    view.fit_columns(list_id::baidu);
    view.set_enabled(control_id::baidu_keyword_box, true);
    view.set_enabled(control_id::baidu_button, true);
}

} // namespace ciku
