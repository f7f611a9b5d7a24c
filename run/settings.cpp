/*
 * Finds the program's home from environment variables, the executable's folder and the account
 * database, picks each outside site's host, and reads and writes ciku.toml. read_settings reads
 * the whole file and parses it with toml++. It then walks the top-level keys through table_reader,
 * which keeps in the shared optional error only the fault nearest the top of the file. Only a
 * fault-free file gets its relative cookie and proxy-list names resolved against its own folder
 * and its proxy list read. write_settings builds the same tables back, leaving unset keys out, and
 * replaces the file through a temporary file and a rename.
 */
#include "run/settings.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <toml++/toml.h>

namespace ciku
{
namespace
{

// Both an unset variable and one set to the empty string give fallback, so CIKU_HOME= with no
// value counts as unset.
std::string environment_or(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string(fallback);
}

constexpr std::array<const char*, 4> proxy_schemes{"http://", "https://", "socks5://",
                                                   "socks5h://"};

// Only the bytes A to Z change; every other byte, including those of multi-byte UTF-8 characters,
// is copied as it is, so the output keeps the input's length.
std::string lower_ascii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The whole file as bytes; nullopt with why when it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& file, std::string& why)
{
    std::error_code error;
    // With an error_code, a failed check such as a missing path just gives false; the ifstream
    // below then reports that the file cannot be read.
    if (std::filesystem::is_directory(file, error)) {
        why = "是文件夹，不是文件";
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        why = "无法读取";
        return std::nullopt;
    }
    std::ostringstream bytes;
    // Copies the stream to its end. An empty file gives an empty string, not a fault; only a hard
    // read error on the input (bad) is one.
    bytes << in.rdbuf();
    if (in.bad()) {
        why = "读取出错";
        return std::nullopt;
    }
    return bytes.str();
}

int line_of(const toml::key& key)
{
    // The key's 1-based line as toml++ records it in the key's source region.
    return static_cast<int>(key.source().begin.line);
}

// Reads the keys of one table into the fields named by the table of allowed keys. Every key
// is looked at, and the fault told is the one nearest the top of the file (the tables come
// in the order of their names, not of the file).
struct table_reader {
    const std::string& file;
    std::optional<settings_error>& error;

    void fail(int line, std::string key, std::string why)
    {
        if (!error || (line > 0 && (error->line == 0 || line < error->line)))
            error = settings_error{file, line, std::move(key), std::move(why)};
    }

    // A string value under name; a value of another type is a fault (false).
    bool read_text(const toml::key& key, const toml::node& node, const std::string& name,
                   std::string& out)
    {
        // The is_string test makes sure only a TOML string is taken, not a value of another type.
        if (auto text = node.value<std::string>(); text && node.is_string()) {
            out = *text;
            return true;
        }
        fail(line_of(key), name, "应为文本（用双引号括起来）");
        return false;
    }

    void read_proxy(const toml::key& key, const toml::node& node, const std::string& name,
                    std::string& out)
    {
        // An empty string is allowed and means not set. A value that is not a string has already
        // failed in read_text, so it does not give a second fault here.
        if (read_text(key, node, name, out) && !out.empty() && !valid_proxy_address(out))
            fail(line_of(key), name,
                 "代理地址须以 http://、https://、socks5:// 或 socks5h:// 开头，后接主机");
    }

    // A [site.x] or [baidu] table: proxy and cookies.
    void read_site(const toml::key& table_key, const toml::node& node, const std::string& name,
                   site_settings& out)
    {
        // Used both for the top-level [baidu] table and for each [site.x] table. name carries the
        // dotted prefix, so a fault names the key in full, e.g. "site.a.proxy".
        const toml::table* table = node.as_table();
        if (!table) {
            fail(line_of(table_key), name, "应为表");
            return;
        }
        for (const auto& [key, value] : *table) {
            const std::string key_name = name + "." + std::string(key.str());
            if (key.str() == "proxy")
                read_proxy(key, value, key_name, out.proxy);
            else if (key.str() == "cookies")
                read_text(key, value, key_name, out.cookies);
            else
                fail(line_of(key), key_name, "未知的设置项");
        }
    }
};

// Absolute names are kept. A relative one is joined to the settings file's folder: file
// /h/ciku.toml and "c.txt" give /h/c.txt.
std::filesystem::path beside(const std::filesystem::path& file, const std::string& name)
{
    std::filesystem::path path(name);
    return path.is_absolute() ? path : file.parent_path() / path;
}

} // namespace

// Checked in order: CIKU_HOME, then a writable executable folder, then XDG_DATA_HOME, then the
// user's home. If the installed-data check itself fails with an error, is_directory gives false
// and the executable folder is chosen. Example: with no CIKU_HOME, a writable /usr/bin that has
// the installed data folder at that relative place falls through to the data folder.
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
    // A relative XDG_DATA_HOME is ignored, just like an empty one.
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
    // When HOME is empty or unset, the account's home directory is taken from the password
    // database, if it has one.
    if (inputs.user_home.empty()) {
        if (const passwd* account = ::getpwuid(::getuid()); account && account->pw_dir)
            inputs.user_home = account->pw_dir;
    }
    std::error_code error;
    // /proc/self/exe is a symbolic link to the running executable. If it cannot be read,
    // executable_folder stays empty and choose_home skips that choice.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        inputs.executable_folder = executable.parent_path();
        // access() checks write permission against the process's real user and group IDs.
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
    // Each host comes from its variable, or from the fixed default when the variable is unset or
    // empty.
    hosts.site_a = environment_or("CIKU_SITE_A", "www.qinglan.net");
    hosts.site_a_whois = environment_or("CIKU_SITE_A_WHOIS", "whois.qinglan.net");
    hosts.site_b = environment_or("CIKU_SITE_B", "rank.chinaz.com");
    hosts.site_c = environment_or("CIKU_SITE_C", "www.7c.com");
    hosts.baidu = environment_or("CIKU_BAIDU", "www.baidu.com");
    return hosts;
}

site_settings& program_settings::site(network_site which)
{
    // baidu, and any value outside the four named ones, fall through to the baidu member.
    switch (which) {
    case network_site::site_a:
        return site_a;
    case network_site::site_b:
        return site_b;
    case network_site::site_c:
        return site_c;
    case network_site::baidu:
        break;
    }
    return baidu;
}

const site_settings& program_settings::site(network_site which) const
{
    // Reuses the non-const overload; that overload only picks a member and writes nothing.
    return const_cast<program_settings*>(this)->site(which);
}

std::string settings_error::text() const
{
    std::string out = file;
    if (line > 0)
        out += " 第" + std::to_string(line) + "行";
    if (!key.empty())
        out += " " + key;
    out += "：" + why;
    return out;
}

std::filesystem::path settings_file(const std::filesystem::path& home)
{
    return home / "ciku.toml";
}

bool valid_proxy_address(const std::string& text)
{
    const std::string lower = lower_ascii(text);
    for (const char* scheme : proxy_schemes) {
        const std::string_view prefix(scheme);
        if (!lower.starts_with(prefix))
            continue;
        std::string_view rest = std::string_view(text).substr(prefix.size());
        // Whitespace anywhere after the scheme rejects the address.
        if (rest.find_first_of(" \t\r\n") != std::string_view::npos)
            return false;
        rest = rest.substr(0, rest.find('/'));
        if (auto at = rest.rfind('@'); at != std::string_view::npos)
            rest = rest.substr(at + 1);
        return !rest.empty() && rest.front() != ':';
    }
    return false;
}

// Counts every line, skipped ones included, so a fault names the line as the file shows it. The
// first bad line stops the read and gives no proxies at all.
std::vector<std::string> read_proxy_list(const std::filesystem::path& list,
                                         std::optional<settings_error>& error)
{
    std::string why;
    auto bytes = read_whole_file(list, why);
    if (!bytes) {
        error = settings_error{list.string(), 0, "proxy_list", "代理列表文件" + why};
        return {};
    }
    std::vector<std::string> proxies;
    std::istringstream lines(*bytes);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // Trimming spaces, tabs and CR lets files with CRLF line ends and indented lines pass.
        const auto begin = line.find_first_not_of(" \t\r");
        if (begin == std::string::npos || line[begin] == '#')
            continue;
        const auto end = line.find_last_not_of(" \t\r");
        // end is the last kept byte, so the length is end - begin + 1.
        std::string proxy = line.substr(begin, end - begin + 1);
        if (!valid_proxy_address(proxy)) {
            error = settings_error{list.string(), number, "proxy_list",
                                   "代理地址须以 http://、https://、socks5:// 或 socks5h:// "
                                   "开头，后接主机"};
            return {};
        }
        proxies.push_back(std::move(proxy));
    }
    if (proxies.empty())
        error = settings_error{list.string(), 0, "proxy_list", "代理列表中没有代理地址"};
    return proxies;
}

settings_read read_settings(const std::filesystem::path& file)
{
    settings_read result;
    const std::string name = file.string();
    std::error_code exists_error;
    // Only a path known to be missing gives the defaults with no error. If the existence check
    // itself fails, the code goes on to read the file, and that read reports the fault.
    if (!std::filesystem::exists(file, exists_error) && !exists_error)
        return result;

    std::string why;
    auto bytes = read_whole_file(file, why);
    if (!bytes) {
        result.error = settings_error{name, 0, {}, why};
        return result;
    }

    toml::table root;
    try {
        // With toml++ exceptions on, a syntax fault throws parse_error. Its 1-based start line and
        // description become the error.
        root = toml::parse(*bytes, name);
    } catch (const toml::parse_error& failure) {
        result.error = settings_error{name,
                                      static_cast<int>(failure.source().begin.line),
                                      {},
                                      std::string(failure.description())};
        return result;
    }

    program_settings settings;
    // The reader writes its faults straight into result.error.
    table_reader reader{name, result.error};
    for (const auto& [key, node] : root) {
        const std::string key_name(key.str());
        if (key_name == "network") {
            const toml::table* network = node.as_table();
            if (!network) {
                reader.fail(line_of(key), key_name, "应为表");
                continue;
            }
            for (const auto& [inner, value] : *network) {
                const std::string inner_name = "network." + std::string(inner.str());
                if (inner.str() == "proxy")
                    reader.read_proxy(inner, value, inner_name, settings.proxy);
                else if (inner.str() == "proxy_list")
                    reader.read_text(inner, value, inner_name, settings.proxy_list);
                else
                    reader.fail(line_of(inner), inner_name, "未知的设置项");
            }
        } else if (key_name == "site") {
            const toml::table* sites = node.as_table();
            if (!sites) {
                reader.fail(line_of(key), key_name, "应为表");
                continue;
            }
            for (const auto& [inner, value] : *sites) {
                const std::string inner_name = "site." + std::string(inner.str());
                if (inner.str() == "a")
                    reader.read_site(inner, value, inner_name, settings.site_a);
                else if (inner.str() == "b")
                    reader.read_site(inner, value, inner_name, settings.site_b);
                else if (inner.str() == "c")
                    reader.read_site(inner, value, inner_name, settings.site_c);
                else
                    reader.fail(line_of(inner), inner_name, "未知的站点（可用 a、b、c）");
            }
        } else if (key_name == "baidu") {
            reader.read_site(key, node, key_name, settings.baidu);
        } else {
            reader.fail(line_of(key), key_name, "未知的设置项");
        }
    }
    // Any fault leaves result.settings at its defaults; nothing from the file is returned.
    if (result.error)
        return result;

    // Relative file names count from the settings file's folder.
    for (site_settings* site :
         {&settings.site_a, &settings.site_b, &settings.site_c, &settings.baidu})
        if (!site->cookies.empty())
            site->cookies = beside(file, site->cookies).string();
    if (!settings.proxy_list.empty()) {
        settings.proxy_list = beside(file, settings.proxy_list).string();
        // A fault in the proxy list also drops the settings, which are then not moved into the
        // result.
        result.proxies = read_proxy_list(settings.proxy_list, result.error);
        if (result.error)
            return result;
    }
    result.settings = std::move(settings);
    return result;
}

bool write_settings(const std::filesystem::path& file, const program_settings& settings,
                    std::string& why)
{
    toml::table root;
    toml::table network;
    // Empty texts are left out, and so is an empty [network] table. A default program_settings
    // therefore writes no tables at all.
    if (!settings.proxy.empty())
        network.insert("proxy", settings.proxy);
    if (!settings.proxy_list.empty())
        network.insert("proxy_list", settings.proxy_list);
    if (!network.empty())
        root.insert("network", std::move(network));

    auto site_table = [](const site_settings& site) {
        toml::table table;
        if (!site.proxy.empty())
            table.insert("proxy", site.proxy);
        if (!site.cookies.empty())
            table.insert("cookies", site.cookies);
        return table;
    };
    toml::table sites;
    const std::array<std::pair<const char*, const site_settings*>, 3> named{
        {{"a", &settings.site_a}, {"b", &settings.site_b}, {"c", &settings.site_c}}};
    for (const auto& [key, site] : named)
        if (auto table = site_table(*site); !table.empty())
            sites.insert(key, std::move(table));
    if (!sites.empty())
        root.insert("site", std::move(sites));
    if (auto table = site_table(settings.baidu); !table.empty())
        root.insert("baidu", std::move(table));

    std::ostringstream text;
    text << root << "\n";

    // The process ID in the name keeps two processes writing the same settings file from sharing
    // one temporary file.
    const std::filesystem::path temporary =
        file.parent_path() / (file.filename().string() + ".tmp-" + std::to_string(::getpid()));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        // Only the owner may read it: a proxy address may carry a password.
        std::error_code ignored;
        // The permissions are set after the ofstream has created the file and before the contents
        // go in, and they do not depend on the umask. A failure to set them is ignored.
        std::filesystem::permissions(
            temporary, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
            ignored);
        out << text.str();
        out.flush();
        if (!out) {
            why = "无法写入 " + temporary.string();
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code error;
    // The temporary file is in the same folder as the target, so on POSIX the rename replaces the
    // file in one step.
    std::filesystem::rename(temporary, file, error);
    if (error) {
        why = "无法替换 " + file.string() + "：" + error.message();
        // why already holds the rename's message, so error can be reused for the cleanup.
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

std::string proxy_from_environment()
{
    return environment_or("CIKU_PROXY", "");
}

} // namespace ciku
