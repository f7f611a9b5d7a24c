// Which proxy and which cookie file the requests of a run go through, from the settings file
// and the overrides (CIKU_PROXY, ciku-cli --proxy).
//
// One plan serves every run of a program: the window's rank-word and Baidu runs share it, so
// a proxy list keeps turning from one run to the next. Its members may be called from any
// thread at once.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "run/settings.h"

namespace ciku
{

class network_plan
{
public:
    // Every request direct, no cookie file.
    network_plan() = default;
    // override_proxy, when not empty, is the proxy of every request (it has been checked with
    // valid_proxy_address).
    network_plan(settings_read settings, std::string override_proxy);

    // The plan of the program: the home's settings file, CIKU_PROXY, and override_proxy (the
    // command line's) over both. A settings file that cannot be used makes a plan whose runs
    // refuse every request (refusal()), so that no request goes out direct by mistake.
    static std::shared_ptr<network_plan> for_home(const std::filesystem::path& home,
                                                  const std::string& override_proxy = {});

    // The proxy of the next domain (rank-word runs) or keyword (Baidu runs) of a run of site:
    // the override, else the site's own, else the next address of the proxy list, else the
    // network proxy; empty: direct.
    std::string next_proxy(network_site site);
    // The site's cookie file; empty: none.
    std::string cookie_file(network_site site) const;

    // Why no request may go out (the settings file's fault, UTF-8); empty when they may.
    const std::string& refusal() const { return m_refusal; }
    // The fault of the settings file, when it has one.
    const std::optional<settings_error>& settings_fault() const { return m_fault; }
    const program_settings& settings() const { return m_settings; }

private:
    program_settings m_settings;
    std::vector<std::string> m_proxies;
    std::string m_override;
    std::string m_refusal;
    std::optional<settings_error> m_fault;
    std::atomic<size_t> m_next{0};
};

} // namespace ciku
