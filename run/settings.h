// Where the program keeps its files and which hosts it asks, from the environment; and the
// settings file ciku.toml in the home: proxies and each site's cookie file.
//
// The functions here keep no state: any thread may call them at once. Texts here are UTF-8
// (file names and the settings file are edges of the program).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// The sites whose requests may take their own proxy and cookie file.
enum class network_site { site_a, site_b, site_c, baidu };

// One site's table of ciku.toml: [site.a], [site.b], [site.c], [baidu].
struct site_settings {
    std::string proxy;   // overrides [network] proxy and the proxy list; empty: not set
    std::string cookies; // a Netscape cookies.txt loaded for the site's requests; empty: none
    bool operator==(const site_settings&) const = default;
};

// The contents of ciku.toml. Empty texts are settings that are not set.
struct program_settings {
    std::string proxy;      // [network] proxy: every request goes through it
    std::string proxy_list; // [network] proxy_list: a file of proxies, one a line
    site_settings site_a;
    site_settings site_b;
    site_settings site_c;
    site_settings baidu;

    site_settings& site(network_site which);
    const site_settings& site(network_site which) const;
    bool operator==(const program_settings&) const = default;
};

// Why a settings file (or the proxy list it names) cannot be used: the file, the 1-based line
// (0 when the file as a whole is at fault), the key, and what is wrong.
struct settings_error {
    std::string file;
    int line = 0;
    std::string key;
    std::string why;

    // "FILE 第N行 KEY：why", UTF-8.
    std::string text() const;
};

// The settings file of a home: HOME/ciku.toml.
std::filesystem::path settings_file(const std::filesystem::path& home);

// Whether text is a proxy address this program can use: http://, https://, socks5:// or
// socks5h:// followed by a host.
bool valid_proxy_address(const std::string& text);

struct settings_read {
    program_settings settings;
    std::vector<std::string> proxies; // the proxy list's addresses, in file order
    std::optional<settings_error> error;
};

// Reads the settings file. A missing file gives the defaults. A file that does not parse, an
// unknown table or key, a key of the wrong type, a proxy address of another scheme, and a
// proxy list that is missing, empty or holds such an address give the error (and the
// defaults); of several faults, the one nearest the top of the file. Relative file names in
// the file are taken from the file's own folder.
settings_read read_settings(const std::filesystem::path& file);

// The proxies of a proxy list file, one a line (blank lines and lines starting with "#" are
// skipped); a missing or empty file, or a line that is no proxy address, is the error.
std::vector<std::string> read_proxy_list(const std::filesystem::path& list,
                                         std::optional<settings_error>& error);

// Writes the settings file atomically: a temporary file beside it, then renamed over it; only
// its owner may read it (a proxy address may carry a password). Keys that are not set are left
// out. False, with why, when it cannot be written.
bool write_settings(const std::filesystem::path& file, const program_settings& settings,
                    std::string& why);

// CIKU_PROXY, empty when unset.
std::string proxy_from_environment();

} // namespace ciku
