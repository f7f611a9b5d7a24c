#include "run/settings.h"

#include <cstdlib>
#include <system_error>

namespace ciku
{
namespace
{

std::string environment_or(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string(fallback);
}

} // namespace

std::filesystem::path program_home()
{
    const char* home = std::getenv("CIKU_HOME");
    if (home && *home)
        return std::filesystem::path(home);
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::filesystem::current_path(error);
    return executable.parent_path();
}

site_hosts hosts_from_environment()
{
    site_hosts hosts;
    hosts.site_a = environment_or("CIKU_SITE_A", "www.qinglan.net");
    hosts.site_a_whois = environment_or("CIKU_SITE_A_WHOIS", "whois.qinglan.net");
    hosts.site_b = environment_or("CIKU_SITE_B", "rank.chinaz.com");
    hosts.site_c = environment_or("CIKU_SITE_C", "www.7c.com");
    hosts.baidu = environment_or("CIKU_BAIDU", "www.baidu.com");
    return hosts;
}

} // namespace ciku
