// The network plan of a ciku-cli run: the settings file of the home, CIKU_PROXY and --proxy.
#include <cstdio>

#include "cli/command_line.h"
#include "cli/commands.h"

namespace ciku::cli
{
namespace
{

// --proxy URL as read from the line; empty: not given. Main thread only.
std::string g_proxy_option;

} // namespace

void add_proxy_option(command_line& line)
{
    line.root()
        .add_option("--proxy", g_proxy_option,
                    "the proxy of every request: http://, https://, socks5:// or socks5h://")
        ->multi_option_policy(last_wins);
}

std::shared_ptr<network_plan> network_for_command(const std::filesystem::path& home)
{
    if (!g_proxy_option.empty() && !valid_proxy_address(g_proxy_option)) {
        usage_error("--proxy needs an address starting with http://, https://, socks5:// or "
                    "socks5h://");
        return nullptr;
    }
    auto plan = network_plan::for_home(home, g_proxy_option);
    if (!plan->refusal().empty()) {
        std::fprintf(stderr, "ciku-cli: %s\n", plan->refusal().c_str());
        return nullptr;
    }
    return plan;
}

} // namespace ciku::cli
