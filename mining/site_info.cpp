#include "mining/site_info.h"

#include <limits>
#include <utility>
#include <vector>

#include "net/refusal.h"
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

// One lookup page, fetched at once. A page that could not be fetched or that refuses us is
// reported as soon as it is in; a page that is in but lacks the figures is reported as a
// refusal when it asks for verification (found(false)).
class lookup
{
public:
    lookup(web_client& web, const probe_reason_sink& reason, std::string address)
        : m_web(web), m_reason(reason), m_address(std::move(address)),
          m_page(web.fetch_page(m_address))
    {
        const request_outcome& outcome = web.last_outcome();
        if (!reporting())
            return;
        if (const auto why = refusal(outcome))
            report(reason_code::blocked, *why);
        else if (m_page.empty())
            report(reason_code::fetch_failed, fetch_failure_text(outcome));
    }

    const std::string& page() const { return m_page; }

    // Whether the figures of the page were there.
    void found(bool any)
    {
        if (!any && !m_reported && reporting() && !m_page.empty() && is_verification_page(m_page))
            report(reason_code::blocked, verification_why());
    }

private:
    bool reporting() const
    {
        return m_reason && !m_web.last_outcome().stopped && !m_web.stop_token().stop_requested();
    }
    void report(reason_code code, const std::string& text)
    {
        m_reported = true;
        m_reason(code, text, m_address);
    }

    web_client& m_web;
    const probe_reason_sink& m_reason;
    std::string m_address;
    std::string m_page;
    bool m_reported = false;
};

} // namespace

site_info probe_site_info(web_client& web, const site_hosts& hosts, const std::string& domain,
                          const probe_reason_sink& reason)
{
    site_info info;
    // The host goes into every address afresh, as typed into that address.
    auto host = [&domain] { return url_host(domain); };
    // The host as it goes into an address's query.
    auto host_piece = [&host] { return address_piece(host()); };

    // Whois: both markers carry a run of 21 full stops, a colon and one blank.
    {
        lookup whois(web, reason,
                     address(hosts.site_a_whois,
                             "index.php?r=site/searchDomain&_=3687652759560&s=" + host_piece() +
                                 "&ajax=yes&update=true&field=base"));
        const std::string& page = whois.page();
        info.created = text_between_ci(page, CIKU_GBK("创建时间.....................: "),
                                       CIKU_GBK("</br>过期时间"));
        info.expires = text_between_ci(page, CIKU_GBK("过期时间.....................: "), "</br>");
        whois.found(!info.created.empty() || !info.expires.empty());
    }

    // PR: the badge image's file name holds the figure.
    {
        lookup pr(web, reason, address(hosts.site_a, "ajaxAction/pr.php?domain=" + host_piece()));
        const std::string cut = text_between_ci(pr.page(), "pr/pr", ".gif");
        info.pr = figure(cut);
        pr.found(!cut.empty());
    }

    // Baidu weight from its badge, and the traffic estimate that the page writes into an
    // element as "lower ~ upper".
    {
        lookup br(web, reason, address(hosts.site_a, "getbrinfo.php?url=" + host_piece()));
        const std::string& page = br.page();
        const std::string badge = text_between_ci(page, "brs/", ".gif");
        const std::string lower = text_between_ci(page, "innerHTML = \"", " ~");
        const std::string upper = text_between_ci(page, "~ ", "\";");
        info.br = figure(badge);
        info.traffic_min = figure(lower);
        info.traffic_max = figure(upper);
        br.found(!badge.empty() || !lower.empty() || !upper.empty());
    }

    // Backlinks from a JSON answer.
    {
        lookup backlinks(web, reason,
                         address(hosts.site_a, "ajaxAction/backlink1.php?domain=" + host_piece()));
        const std::string cut = text_between_ci(backlinks.page(), "count\":", ",\"");
        info.backlinks = figure(cut);
        backlinks.found(!cut.empty());
    }

    // Baidu "site:": the snapshot date of the entry that shows the host's home page, and the
    // indexed count. The host goes into the pattern as it is, so its dots match any byte.
    {
        lookup site(web, reason, address(hosts.baidu, "s?wd=site:" + host_piece()));
        const std::string& page = site.page();
        std::vector<std::string> items;
        const regex_limits limits{web.stop_token()};
        if (regex_first_groups(host() + R"(/&nbsp;(\d{4}-\d{2}-\d{2})&nbsp;</span>)", page, items,
                               limits) > 0)
            info.snapshot = items.front();
        const std::string count = text_between_ci(page, CIKU_GBK("找到相关结果数"), CIKU_GBK("个"));
        info.indexed = count_figure(count);
        site.found(!info.snapshot.empty() || !count.empty());
    }

    // Baidu "domain:": the reverse-link count.
    {
        lookup reverse(web, reason, address(hosts.baidu, "s?wd=domain:" + host_piece()));
        const std::string count =
            text_between_ci(reverse.page(), CIKU_GBK("找到相关结果约"), CIKU_GBK("个"));
        info.reverse_links = count_figure(count);
        reverse.found(!count.empty());
    }

    return info;
}

} // namespace ciku
