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

void prepare_network(web_client& web, network_plan* plan, network_site site, run_view& view)
{
    if (!plan)
        return;
    web.refuse_requests(utf8_to_gbk_text(plan->refusal()));
    if (!plan->refusal().empty())
        return;
    if (const std::string cookies = plan->cookie_file(site); !cookies.empty()) {
        std::string why;
        if (!web.load_cookie_file(cookies, why))
            view.message(cookie_file_failure_text(why), CIKU_GBK("提示"));
    }
    web.set_proxy(plan->next_proxy(site));
}

void use_next_proxy(web_client& web, network_plan* plan, network_site site)
{
    if (plan)
        web.set_proxy(plan->next_proxy(site));
}

} // namespace ciku
