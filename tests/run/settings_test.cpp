// The settings file ciku.toml: every fault is named by file, line and key (a table of faulty
// files), a missing file is the defaults, what the dialog writes reads back the same, and the
// network plan picks each request's proxy: the override over the site's own over the proxy
// list (turning per domain or keyword) over the network proxy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "run/network_plan.h"
#include "run/settings.h"

namespace fs = std::filesystem;

namespace ciku
{
namespace
{

using ::testing::HasSubstr;

class settings_folder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = fs::temp_directory_path() /
                   ("ciku_settings_" + std::to_string(::getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    fs::path write(const std::string& name, const std::string& text)
    {
        std::ofstream(m_folder / name, std::ios::binary) << text;
        return m_folder / name;
    }
    const fs::path& folder() const { return m_folder; }

private:
    fs::path m_folder;
};

struct fault_case {
    const char* name;
    const char* toml;
    int line;        // expected line of the fault (0: the file as a whole)
    const char* key; // expected key ("" when none is named)
    const char* why; // a piece of the expected explanation
};

class settings_fault : public settings_folder, public ::testing::WithParamInterface<fault_case>
{
};

TEST_P(settings_fault, is_named_by_file_line_and_key)
{
    const fault_case& c = GetParam();
    write("proxies.txt", "http://a:1\n\n# spare\nftp://b:2\n");
    write("empty.txt", "\n# none\n");
    const auto file = write("ciku.toml", c.toml);
    const settings_read read = read_settings(file);
    ASSERT_TRUE(read.error.has_value());
    EXPECT_EQ(read.error->line, c.line);
    EXPECT_EQ(read.error->key, c.key);
    EXPECT_THAT(read.error->why, HasSubstr(c.why));
    // The defaults, not half of the file.
    EXPECT_EQ(read.settings, program_settings{});
    EXPECT_TRUE(read.proxies.empty());
    EXPECT_THAT(read.error->text(), HasSubstr(read.error->file));
}

const fault_case fault_cases[] = {
    {"unclosed_table", "[network\nproxy = \"http://a:1\"\n", 1, "", "expected"},
    {"unclosed_text", "[network]\nproxy = \"http://a:1\n", 2, "", "string"},
    {"repeated_key", "[network]\nproxy = \"http://a:1\"\nproxy = \"http://b:1\"\n", 3, "", "proxy"},
    {"number_for_proxy", "[network]\n\nproxy = 8080\n", 3, "network.proxy", "文本"},
    {"list_for_proxy_list", "[network]\nproxy_list = [\"a\"]\n", 2, "network.proxy_list", "文本"},
    {"table_for_cookies", "[site.b]\ncookies = { file = \"x\" }\n", 2, "site.b.cookies", "文本"},
    {"unknown_scheme", "[network]\nproxy = \"ftp://h:21\"\n", 2, "network.proxy", "socks5h://"},
    {"no_scheme", "[baidu]\nproxy = \"127.0.0.1:8080\"\n", 2, "baidu.proxy", "http://"},
    {"scheme_without_host", "[site.a]\nproxy = \"socks5://\"\n", 2, "site.a.proxy", "主机"},
    {"misspelt_key", "[network]\nproxi = \"http://a:1\"\n", 2, "network.proxi", "未知"},
    {"unknown_table", "[netwrok]\nproxy = \"http://a:1\"\n", 1, "netwrok", "未知"},
    {"unknown_site", "[site.d]\ncookies = \"c.txt\"\n", 1, "site.d", "a、b、c"},
    {"site_not_a_table", "site = \"a\"\n", 1, "site", "表"},
    {"baidu_not_a_table", "baidu = 1\n", 1, "baidu", "表"},
    {"unknown_site_key", "[site.c]\nuser = \"me\"\n", 2, "site.c.user", "未知"},
    // toml++ keeps tables in the order of their names: [baidu] is read before [site.a].
    {"the_fault_nearest_the_top_is_told",
     "[site.a]\nproxy = \"ftp://h:1\"\n[baidu]\nproxy = 1\n[network]\nproxy = \"x\"\n", 2,
     "site.a.proxy", "http://"},
    {"missing_proxy_list", "[network]\nproxy_list = \"nowhere.txt\"\n", 0, "proxy_list",
     "无法读取"},
    {"bad_proxy_in_list", "[network]\nproxy_list = \"proxies.txt\"\n", 4, "proxy_list",
     "socks5h://"},
    {"empty_proxy_list", "[network]\nproxy_list = \"empty.txt\"\n", 0, "proxy_list", "没有"},
};

INSTANTIATE_TEST_SUITE_P(files, settings_fault, ::testing::ValuesIn(fault_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(settings_folder, a_fault_in_the_proxy_list_names_the_list_file)
{
    write("proxies.txt", "bad\n");
    const auto read =
        read_settings(write("ciku.toml", "[network]\nproxy_list = \"proxies.txt\"\n"));
    ASSERT_TRUE(read.error.has_value());
    EXPECT_EQ(read.error->file, (folder() / "proxies.txt").string());
}

TEST_F(settings_folder, a_missing_file_is_the_defaults)
{
    const auto read = read_settings(folder() / "ciku.toml");
    EXPECT_FALSE(read.error.has_value());
    EXPECT_EQ(read.settings, program_settings{});
}

TEST_F(settings_folder, a_folder_in_place_of_the_file_is_a_fault)
{
    fs::create_directories(folder() / "ciku.toml");
    const auto read = read_settings(folder() / "ciku.toml");
    ASSERT_TRUE(read.error.has_value());
    EXPECT_EQ(read.error->line, 0);
}

TEST_F(settings_folder, every_key_is_read_and_relative_files_count_from_the_folder)
{
    write("list.txt", "socks5h://u:p@10.0.0.1:1080\r\n  http://10.0.0.2:8080  \n");
    const auto read = read_settings(write("ciku.toml", R"([network]
proxy = "socks5h://127.0.0.1:1080"
proxy_list = "list.txt"

[site.a]
cookies = "a-cookies.txt"
[site.b]
proxy = "HTTP://10.0.0.3:3128"
[site.c]
cookies = "/abs/c.txt"
proxy = "https://10.0.0.4:443"

[baidu]
cookies = "b.txt"
proxy = "socks5://10.0.0.5:1080"
)"));
    ASSERT_FALSE(read.error.has_value()) << read.error->text();
    const program_settings& s = read.settings;
    EXPECT_EQ(s.proxy, "socks5h://127.0.0.1:1080");
    EXPECT_EQ(s.proxy_list, (folder() / "list.txt").string());
    EXPECT_EQ(s.site_a.cookies, (folder() / "a-cookies.txt").string());
    EXPECT_EQ(s.site_a.proxy, "");
    EXPECT_EQ(s.site_b.proxy, "HTTP://10.0.0.3:3128");
    EXPECT_EQ(s.site_c.cookies, "/abs/c.txt");
    EXPECT_EQ(s.site_c.proxy, "https://10.0.0.4:443");
    EXPECT_EQ(s.baidu.cookies, (folder() / "b.txt").string());
    EXPECT_EQ(s.baidu.proxy, "socks5://10.0.0.5:1080");
    EXPECT_EQ(read.proxies,
              (std::vector<std::string>{"socks5h://u:p@10.0.0.1:1080", "http://10.0.0.2:8080"}));
}

TEST_F(settings_folder, what_is_written_reads_back_the_same)
{
    write("list.txt", "http://10.0.0.2:8080\n");
    program_settings settings;
    settings.proxy = "socks5h://user:pa\"ss@127.0.0.1:1080";
    settings.proxy_list = (folder() / "list.txt").string();
    settings.site_b.cookies = (folder() / "曲奇 b.txt").string();
    settings.baidu.proxy = "http://10.0.0.9:80";
    const auto file = folder() / "ciku.toml";
    std::string why;
    ASSERT_TRUE(write_settings(file, settings, why)) << why;
    const auto read = read_settings(file);
    ASSERT_FALSE(read.error.has_value()) << read.error->text();
    EXPECT_EQ(read.settings, settings);
    // Nothing but the file is left behind, and only its owner may read it (a proxy's password
    // may be in it).
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 2);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Settings all cleared write a file that reads as the defaults.
    ASSERT_TRUE(write_settings(file, program_settings{}, why)) << why;
    EXPECT_EQ(read_settings(file).settings, program_settings{});
}

TEST_F(settings_folder, a_file_that_cannot_be_replaced_is_left_as_it_was)
{
    const auto file = folder() / "ciku.toml";
    fs::create_directories(file / "inside"); // a non-empty folder cannot be renamed over
    std::string why;
    EXPECT_FALSE(write_settings(file, program_settings{}, why));
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(fs::is_directory(file / "inside"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST(proxy_address, schemes_and_hosts)
{
    for (const char* good : {"http://h:1", "https://h", "socks5://u:p@h:1080", "SOCKS5H://h:1",
                             "http://[::1]:8080", "http://h:1/"})
        EXPECT_TRUE(valid_proxy_address(good)) << good;
    for (const char* bad : {"", "h:1", "ftp://h:1", "socks4://h:1", "http://", "http://u:p@",
                            "http://:8080", "http://h 1:2", "socks5h//h:1"})
        EXPECT_FALSE(valid_proxy_address(bad)) << bad;
}

settings_read plan_settings()
{
    settings_read read;
    read.settings.proxy = "http://network:1";
    read.settings.site_b.proxy = "http://site-b:1";
    read.settings.baidu.cookies = "/c/baidu.txt";
    read.proxies = {"socks5h://one:1", "socks5h://two:1", "socks5h://three:1"};
    return read;
}

TEST(network_plan_choice, the_proxy_list_turns_for_each_domain_or_keyword)
{
    network_plan plan(plan_settings(), {});
    EXPECT_EQ(plan.next_proxy(network_site::site_a), "socks5h://one:1");
    EXPECT_EQ(plan.next_proxy(network_site::baidu), "socks5h://two:1");
    EXPECT_EQ(plan.next_proxy(network_site::site_c), "socks5h://three:1");
    EXPECT_EQ(plan.next_proxy(network_site::site_a), "socks5h://one:1");
    // The site's own proxy stands over the list, and does not turn it.
    EXPECT_EQ(plan.next_proxy(network_site::site_b), "http://site-b:1");
    EXPECT_EQ(plan.next_proxy(network_site::site_a), "socks5h://two:1");
    EXPECT_EQ(plan.cookie_file(network_site::baidu), "/c/baidu.txt");
    EXPECT_EQ(plan.cookie_file(network_site::site_a), "");
    EXPECT_EQ(plan.refusal(), "");
}

TEST(network_plan_choice, without_a_list_the_network_proxy_serves_every_site_but_its_own)
{
    settings_read read = plan_settings();
    read.proxies.clear();
    network_plan plan(read, {});
    EXPECT_EQ(plan.next_proxy(network_site::site_a), "http://network:1");
    EXPECT_EQ(plan.next_proxy(network_site::site_b), "http://site-b:1");
    EXPECT_EQ(network_plan().next_proxy(network_site::baidu), "");
}

TEST(network_plan_choice, the_override_stands_over_every_proxy_of_the_file)
{
    network_plan plan(plan_settings(), "socks5://cli:1");
    for (auto site : {network_site::site_a, network_site::site_b, network_site::baidu})
        EXPECT_EQ(plan.next_proxy(site), "socks5://cli:1");
    // The cookie files still come from the file.
    EXPECT_EQ(plan.cookie_file(network_site::baidu), "/c/baidu.txt");
}

TEST_F(settings_folder, a_faulty_file_refuses_requests_unless_a_proxy_is_given)
{
    write("ciku.toml", "[network]\nproxy = 1\n");
    const auto plan = network_plan::for_home(folder());
    EXPECT_THAT(plan->refusal(), HasSubstr("network.proxy"));
    ASSERT_TRUE(plan->settings_fault().has_value());
    EXPECT_EQ(network_plan::for_home(folder(), "http://h:1")->refusal(), "");
}

TEST_F(settings_folder, the_environment_proxy_stands_over_the_file_and_the_option_over_both)
{
    write("ciku.toml", "[network]\nproxy = \"http://file:1\"\n");
    ::setenv("CIKU_PROXY", "socks5h://env:1", 1);
    EXPECT_EQ(network_plan::for_home(folder())->next_proxy(network_site::site_a),
              "socks5h://env:1");
    EXPECT_EQ(network_plan::for_home(folder(), "http://option:1")->next_proxy(network_site::site_a),
              "http://option:1");
    ::setenv("CIKU_PROXY", "not a proxy", 1);
    EXPECT_THAT(network_plan::for_home(folder())->refusal(), HasSubstr("CIKU_PROXY"));
    ::unsetenv("CIKU_PROXY");
    EXPECT_EQ(network_plan::for_home(folder())->next_proxy(network_site::site_a), "http://file:1");
}

} // namespace
} // namespace ciku
