// Where the program keeps its files and which hosts it asks, from the environment.
#pragma once

#include <filesystem>
#include <string>

namespace ciku
{

// Where the program's home is, and why there.
enum class home_kind {
    environment,       // CIKU_HOME
    executable_folder, // a build tree: the executable's own folder
    user_data,         // an installed program: $XDG_DATA_HOME/ciku or ~/.local/share/ciku
};
struct home_location {
    std::filesystem::path path;
    home_kind kind = home_kind::environment;
};

// What the choice of home looks at; filled from the environment by locate_home().
struct home_inputs {
    std::string ciku_home;                   // CIKU_HOME, empty when unset
    std::string xdg_data_home;               // XDG_DATA_HOME, empty when unset
    std::string user_home;                   // HOME, else the account's home folder
    std::filesystem::path executable_folder; // empty when unknown
    bool executable_folder_writable = false;
};

// CIKU_HOME when set. Else the executable's folder when it is writable and not an installed
// program's folder (one with the installed data folder share/ciku beside it, so that even an
// administrator running ciku from /usr/bin gets a home of their own). Else
// $XDG_DATA_HOME/ciku (only an absolute XDG_DATA_HOME counts), else ~/.local/share/ciku.
home_location choose_home(const home_inputs& inputs);
home_location locate_home();
// locate_home().path.
std::filesystem::path program_home();

// Host ("host" or "host:port") of each outside site: CIKU_SITE_A, CIKU_SITE_A_WHOIS,
// CIKU_SITE_B, CIKU_SITE_C and CIKU_BAIDU, each with a default when unset or empty.
struct site_hosts {
    std::string site_a;
    std::string site_a_whois;
    std::string site_b;
    std::string site_c;
    std::string baidu;
};
site_hosts hosts_from_environment();

} // namespace ciku
