#include "run/settings.h"

#include <pwd.h>
#include <unistd.h>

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

home_location choose_home(const home_inputs& inputs)
{
    if (!inputs.ciku_home.empty())
        return {inputs.ciku_home, home_kind::environment};
    const auto& folder = inputs.executable_folder;
    if (!folder.empty() && inputs.executable_folder_writable) {
        std::error_code error;
        if (!std::filesystem::is_directory(folder / CIKU_INSTALLED_DATA_FROM_BIN, error))
            return {folder, home_kind::executable_folder};
    }
    std::filesystem::path data = inputs.xdg_data_home;
    if (data.empty() || !data.is_absolute())
        data = std::filesystem::path(inputs.user_home) / ".local" / "share";
    return {data / "ciku", home_kind::user_data};
}

home_location locate_home()
{
    home_inputs inputs;
    inputs.ciku_home = environment_or("CIKU_HOME", "");
    inputs.xdg_data_home = environment_or("XDG_DATA_HOME", "");
    inputs.user_home = environment_or("HOME", "");
    if (inputs.user_home.empty()) {
        if (const passwd* account = ::getpwuid(::getuid()); account && account->pw_dir)
            inputs.user_home = account->pw_dir;
    }
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        inputs.executable_folder = executable.parent_path();
        inputs.executable_folder_writable = ::access(inputs.executable_folder.c_str(), W_OK) == 0;
    }
    return choose_home(inputs);
}

std::filesystem::path program_home()
{
    return locate_home().path;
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
