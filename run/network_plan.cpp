/*
 * Holds the settings, proxy list and override of one program and answers, per site, which proxy
 * and cookie file a request uses. The constructor and for_home fill in the refusal once;
 * next_proxy and cookie_file only read the settings, and next_proxy steps one shared atomic
 * counter through the proxy list.
 */
#include "run/network_plan.h"

namespace ciku
{

network_plan::network_plan(settings_read settings, std::string override_proxy)
    : m_settings(std::move(settings.settings)), m_proxies(std::move(settings.proxies)),
      m_override(std::move(override_proxy)), m_fault(std::move(settings.error))
{
    // An override stands for every proxy of the file, so the file's fault does not stop it.
    if (m_fault && m_override.empty())
        m_refusal = "设置文件有误，未发出请求：" + m_fault->text();
}

std::shared_ptr<network_plan> network_plan::for_home(const std::filesystem::path& home,
                                                     const std::string& override_proxy)
{
    std::string proxy = override_proxy.empty() ? proxy_from_environment() : override_proxy;
    auto plan = std::make_shared<network_plan>(read_settings(settings_file(home)), proxy);
    // A bad proxy address only sets the refusal when none is set yet, so a settings-file fault
    // stays the reported one; the message names CIKU_PROXY when no override was passed.
    if (!proxy.empty() && !valid_proxy_address(proxy) && plan->m_refusal.empty())
        plan->m_refusal = (override_proxy.empty() ? "CIKU_PROXY" : "--proxy") +
                          std::string(" 的代理地址须以 http://、https://、socks5:// 或 "
                                      "socks5h:// 开头，后接主机");
    return plan;
}

std::string network_plan::next_proxy(network_site site)
{
    if (!m_override.empty())
        return m_override;
    if (const auto& own = m_settings.site(site).proxy; !own.empty())
        return own;
    if (!m_proxies.empty())
        return m_proxies[m_next.fetch_add(1) % m_proxies.size()];
    return m_settings.proxy;
}

std::string network_plan::cookie_file(network_site site) const
{
    return m_settings.site(site).cookies;
}

} // namespace ciku
