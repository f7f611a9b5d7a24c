#include "mining/site_info.h"

#include <limits>
#include <vector>

#include "net/web_client.h"
#include "text/charset.h"
#include "text/gbk_text.h"
#include "text/regex_match.h"

namespace ciku
{
namespace
{

// The figures are 32-bit: a count beyond that range is pinned to its end, not wrapped.
int32_t figure(std::string_view text)
{
    const int64_t value = text_to_int(text);
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// Baidu writes its result counts with thousands separators.
int32_t count_figure(std::string_view cut)
{
    return figure(replace_all(cut, ",", ""));
}

std::string address(const std::string& host, const std::string& path_and_query)
{
    return "http://" + host + "/" + path_and_query;
}

} // namespace

site_info probe_site_info(web_client& web, const site_hosts& hosts, const std::string& domain)
{
    site_info info;
    // The host goes into every address afresh, as typed into that address.
    auto host = [&domain] { return url_host(domain); };
    // The host as it goes into an address's query.
    auto host_piece = [&host] { return address_piece(host()); };

    // Whois: both markers carry a run of 21 full stops, a colon and one blank.
    {
        const std::string page = web.fetch_page(address(
            hosts.site_a_whois, "index.php?r=site/searchDomain&_=3687652759560&s=" + host_piece() +
                                    "&ajax=yes&update=true&field=base"));
        info.created = text_between_ci(page, CIKU_GBK("创建时间.....................: "),
                                       CIKU_GBK("</br>过期时间"));
        info.expires = text_between_ci(page, CIKU_GBK("过期时间.....................: "), "</br>");
    }

    // PR: the badge image's file name holds the figure.
    {
        const std::string page =
            web.fetch_page(address(hosts.site_a, "ajaxAction/pr.php?domain=" + host_piece()));
        info.pr = figure(text_between_ci(page, "pr/pr", ".gif"));
    }

    // Baidu weight from its badge, and the traffic estimate that the page writes into an
    // element as "lower ~ upper".
    {
        const std::string page =
            web.fetch_page(address(hosts.site_a, "getbrinfo.php?url=" + host_piece()));
        info.br = figure(text_between_ci(page, "brs/", ".gif"));
        info.traffic_min = figure(text_between_ci(page, "innerHTML = \"", " ~"));
        info.traffic_max = figure(text_between_ci(page, "~ ", "\";"));
    }

    // Backlinks from a JSON answer.
    {
        const std::string page = web.fetch_page(
            address(hosts.site_a, "ajaxAction/backlink1.php?domain=" + host_piece()));
        info.backlinks = figure(text_between_ci(page, "count\":", ",\""));
    }

    // Baidu "site:": the snapshot date of the entry that shows the host's home page, and the
    // indexed count. The host goes into the pattern as it is, so its dots match any byte.
    {
        const std::string page = web.fetch_page(address(hosts.baidu, "s?wd=site:" + host_piece()));
        std::vector<std::string> items;
        const regex_limits limits{web.stop_token()};
        if (regex_first_groups(host() + R"(/&nbsp;(\d{4}-\d{2}-\d{2})&nbsp;</span>)", page, items,
                               limits) > 0)
            info.snapshot = items.front();
        info.indexed =
            count_figure(text_between_ci(page, CIKU_GBK("找到相关结果数"), CIKU_GBK("个")));
    }

    // Baidu "domain:": the reverse-link count.
    {
        const std::string page =
            web.fetch_page(address(hosts.baidu, "s?wd=domain:" + host_piece()));
        info.reverse_links =
            count_figure(text_between_ci(page, CIKU_GBK("找到相关结果约"), CIKU_GBK("个")));
    }

    return info;
}

} // namespace ciku
