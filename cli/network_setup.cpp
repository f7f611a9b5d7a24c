// The network plan of a ciku-cli run: the settings file of the home, CIKU_PROXY and --proxy.
#include <cstdio>

#include "cli/commands.h"
#include "run/network_plan.h"

namespace ciku::cli
{

std::shared_ptr<network_plan> network_for_command(const std::filesystem::path& home,
                                                  const std::string& proxy_option)
{
    if (!proxy_option.empty() && !valid_proxy_address(proxy_option)) {
        usage_error("--proxy needs an address starting with http://, https://, socks5:// or "
                    "socks5h://");
        return nullptr;
    }
    auto plan = network_plan::for_home(home, proxy_option);
    if (!plan->refusal().empty()) {
        std::fprintf(stderr, "ciku-cli: %s\n", plan->refusal().c_str());
        return nullptr;
    }
    return plan;
}

} // namespace ciku::cli
