// Where the program keeps its files and which hosts it asks, from the environment.
#pragma once

#include <filesystem>
#include <string>

namespace ciku
{

// CIKU_HOME, else the folder of the running executable.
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
