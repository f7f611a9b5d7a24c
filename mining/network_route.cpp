/*
 * Sets a run's web client up from the network plan and tells a cookie file that failed to load:
 * prepare_network comes first, its result goes to tell_network_setup once a reporter exists, and
 * use_next_proxy moves on between domains or keywords.
 */
#include "mining/network_route.h"

#include "net/web_client.h"
#include "run/run_view.h"
#include "text/charset.h"

namespace ciku
{

std::string cookie_file_failure_text(const std::string& why)
{
    return why + CIKU_GBK("，本次采集不带这些Cookie继续。");
}

network_setup prepare_network(web_client& web, network_plan* plan, network_site site)
{
    network_setup setup;
    if (!plan)
        return setup;
    web.refuse_requests(utf8_to_gbk_text(plan->refusal()));
    // A non-empty refusal ends set-up here, with no cookie file loaded and no proxy set.
    if (!plan->refusal().empty())
        return setup;
    setup.cookie_file = plan->cookie_file(site);
    if (!setup.cookie_file.empty()) {
        std::string why;
        if (!web.load_cookie_file(setup.cookie_file, why))
            setup.cookie_failure = why.empty() ? CIKU_GBK("无法读取Cookie文件") : why;
    }
    web.set_proxy(plan->next_proxy(site));
    return setup;
}

void use_next_proxy(web_client& web, network_plan* plan, network_site site)
{
    if (plan)
        web.set_proxy(plan->next_proxy(site));
}

void tell_network_setup(const network_setup& setup, run_view& view, const reason_sink& reason)
{
    if (setup.cookie_failure.empty())
        return;
    if (reason)
        reason(reason_code::cookies_failed, setup.cookie_failure,
               utf8_to_gbk_text(setup.cookie_file));
    view.message(cookie_file_failure_text(setup.cookie_failure), CIKU_GBK("提示"));
}

} // namespace ciku
