// ciku-cli's runs and the network settings, the built binary against the fixture server: a
// settings file or a proxy address that cannot be used is exit status 2 with the file, line
// and key (and no request); --proxy stands over ciku.toml, and a run through a proxy prints
// what a direct run prints; with the proxy gone nothing goes direct, every failure names the
// proxy, and its credentials are nowhere in the output, the events or ciku.log.
#include <gmock/gmock.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "library/keyword_library.h"
#include "tests/collect/site_pages.h"
#include "tests/support/fixture_test.h"
#include "tests/support/proxy_process.h"
#include "tests/support/spawn_program.h"
#include "tests/support/text_files.h"

namespace ciku::testing
{
namespace
{

using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

// Gives each test its own home folder with a fresh library, runs the built ciku-cli with every
// site pointed at the fixture server, and reads back that run's output, error and log. In a test,
// settings and served pages come first, then run_cli, then the readers, which see only the latest
// run's files.
class cli_network : public fixture_test
{
protected:
    void SetUp() override
    {
        fixture_test::SetUp();
        // The process id and the test name make the folder distinct for each parameterised case
        // and each test process; remove_all first clears whatever an earlier run left there.
        m_dir = std::filesystem::temp_directory_path() /
                ("ciku_cli_net_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(home());
        // A library that cannot be created stops the test before any run.
        ASSERT_TRUE(keyword_library::create(library_file(home())));
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::filesystem::path home() const { return m_dir / "home"; }

    void write_settings_file(const std::string& text)
    {
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // whole before the next run; binary mode keeps the "\n" line ends, so the line numbers the
        // refusals expect (第2行, 第3行) count the lines as written.
        std::ofstream(home() / "ciku.toml", std::ios::binary) << text;
    }

    // Runs ciku-cli with these arguments, every site at the fixture server and the extra
    // environment; its exit status.
    int run_cli(const std::vector<std::string>& arguments, std::vector<std::string> env = {})
    {
        // These go after the caller's entries; site A, its whois lookup and Baidu all point at the
        // fixture server, so no request leaves the machine.
        env.insert(env.end(), {"CIKU_HOME=" + home().string(), "CIKU_SITE_A=" + server().host(),
                               "CIKU_SITE_A_WHOIS=" + server().host(),
                               "CIKU_BAIDU=" + server().host(), "LANG=C.UTF-8"});
        std::vector<std::string> args{CIKU_CLI_BINARY};
        args.insert(args.end(), arguments.begin(), arguments.end());
        const pid_t pid =
            spawn_program(std::move(args), std::move(env), m_dir / "out", m_dir / "err");
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_GE(pid, 0);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A run ended by a signal gives 128 plus its number, as shells report it: SIGKILL (9)
        // gives 137, never a real status such as 0 or 2.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // The same out and err paths are used by every run, so tests copy what they need (as
    // direct_rows) before the next run_cli.
    std::string out() const { return read_file(m_dir / "out"); }
    std::string err() const { return read_file(m_dir / "err"); }
    std::string log() const { return read_file(home() / "ciku.log"); }

    // Only lines of standard error that begin "reason" and a tab are kept; getline also yields a
    // last line with no newline after it.
    std::vector<std::string> reason_lines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(err());
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("reason\t"))
                lines.push_back(line);
        return lines;
    }

    // One site A domain of one page with one row, and Baidu's pages without results.
    void serve_pages()
    {
        // Site A's position page 1 for typed.com with one row, whose link /link/1 redirects to
        // example.com; the direct run's rows must show that address.
        server().on("/baidu/typed.com/1/position/",
                    site_a_response(site_a_page(
                        "1", {{"网站优化", "3", "1200", "800", "400", "5000", "/link/1", "t"}})));
        server().on("/link/1", fixture_response::redirect("http://example.com/1.html"));
        // Every other target, Baidu's pages included, gets a page with no results.
        server().on_default(fixture_response::ok("<html><body>none</body></html>"));
    }

private:
    std::filesystem::path m_dir;
};

// One row of the refusal table; name becomes the case's test name.
struct refusal_case {
    const char* name;
    const char* settings_file;          // ciku.toml's text; null: no file
    std::vector<std::string> arguments; // after the command's own
    std::vector<std::string> environment;
    std::vector<std::string> said; // what standard error holds
};

class cli_refusals : public cli_network, public ::testing::WithParamInterface<refusal_case>
{
};

TEST_P(cli_refusals, exit_2_with_why_and_send_nothing)
{
    const refusal_case& row = GetParam();
    // A null text leaves home without ciku.toml, so the refusal must come from the option or the
    // environment.
    if (row.settings_file)
        write_settings_file(row.settings_file);
    serve_pages();
    // Each row is run through both commands, so the site and Baidu paths must each refuse; command
    // is a copy, so the insert leaves the list unchanged.
    for (std::vector<std::string> command :
         {std::vector<std::string>{"rank-words", "--site", "a", "--no-store", "typed.com"},
          std::vector<std::string>{"baidu", "kw"}}) {
        command.insert(command.end(), row.arguments.begin(), row.arguments.end());
        EXPECT_EQ(run_cli(command, row.environment), 2) << command[0];
        EXPECT_EQ(out(), "") << command[0];
        for (const std::string& text : row.said)
            EXPECT_THAT(err(), HasSubstr(text)) << command[0];
    }
    // No request across both runs shows that the refusal comes before any fetch.
    EXPECT_EQ(server().request_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    cases, cli_refusals,
    ::testing::Values(
        refusal_case{"settings_file_that_does_not_parse",
                     "[network]\nproxy = \"socks5h://127.0.0.1:1\n",
                     {},
                     {},
                     {"ciku.toml", "第2行"}},
        refusal_case{"number_for_a_proxy",
                     "[network]\n\nproxy = 3128\n",
                     {},
                     {},
                     {"ciku.toml", "第3行", "network.proxy"}},
        refusal_case{"proxy_of_another_scheme_in_a_site",
                     "[site.a]\nproxy = \"ftp://127.0.0.1:21\"\n[baidu]\nproxy = \"ftp://h:2\"\n",
                     {},
                     {},
                     {"ciku.toml", "第2行", "site.a.proxy"}},
        refusal_case{"unknown_key", "[network]\nproxies = \"x\"\n", {}, {}, {"network.proxies"}},
        refusal_case{"option_of_another_scheme",
                     nullptr,
                     {"--proxy", "ftp://127.0.0.1:21"},
                     {},
                     {"--proxy", "usage: ciku-cli"}},
        refusal_case{"environment_of_another_scheme",
                     nullptr,
                     {},
                     {"CIKU_PROXY=127.0.0.1:3128"},
                     {"CIKU_PROXY"}}),
    [](const auto& row) { return std::string(row.param.name); });

// The direct runs come first; the runs through the proxy must then match them byte for byte,
// events included.
TEST_F(cli_network, the_option_stands_over_the_file_and_the_output_is_that_of_a_direct_run)
{
    serve_pages();
    const std::vector<std::string> rank_words{"rank-words", "--site",   "a",
                                              "--no-store", "--events", "typed.com"};
    const std::vector<std::string> baidu{"baidu", "--events", "kw"};
    ASSERT_EQ(run_cli(rank_words), 0);
    const std::string direct_rows = out();
    const std::string direct_events = err();
    ASSERT_THAT(direct_rows, HasSubstr("http://example.com/1.html"));
    ASSERT_EQ(run_cli(baidu), 0);
    const std::string direct_baidu = out() + err();

    proxy_process proxy(proxy_kind::socks5, "walker", "s3cret-word");
    ASSERT_TRUE(proxy.running()) << proxy.why();
    // The file's proxy goes nowhere: the option's must be the one taken.
    write_settings_file(
        "[network]\nproxy = \"http://127.0.0.1:" + std::to_string(free_loopback_port()) + "\"\n");
    // reset drops the routes and the request count, so the pages are served again and the count
    // below covers only the runs through the proxy.
    server().reset();
    serve_pages();

    EXPECT_EQ(run_cli({"--proxy", proxy.address(), "rank-words", "--site", "a", "--no-store",
                       "--events", "typed.com"}),
              0);
    EXPECT_EQ(out(), direct_rows);
    EXPECT_EQ(err(), direct_events);
    // --proxy here comes after the command's words, so the option is taken in either place.
    EXPECT_EQ(run_cli({"baidu", "--events", "kw", "--proxy", proxy.address()}), 0);
    EXPECT_EQ(out() + err(), direct_baidu);

    // Count page, result page and link lookup; seven Baidu pages: every one came through.
    EXPECT_EQ(server().request_count(), 10u);
    const auto connections = static_cast<size_t>(server().connections());
    // The proxy's log must name as many connections to the server as the server saw; wait_for_log
    // waits for the log to catch up before it is counted.
    EXPECT_TRUE(proxy.wait_for_log("connected to " + server().host(), connections));
    EXPECT_EQ(proxy.count_in_log("connected to " + server().host()), connections);
}

TEST_F(cli_network, a_dead_proxy_sends_nothing_direct_and_its_password_is_never_shown)
{
    // Started and then stopped, so the address is one that nothing answers on.
    proxy_process proxy(proxy_kind::http, "walker", "s3cret-word");
    ASSERT_TRUE(proxy.running()) << proxy.why();
    proxy.stop();
    serve_pages();
    const std::vector<std::string> env{"CIKU_PROXY=" + proxy.address()};

    // A failed fetch still gives exit status 0; the failure shows in the reason lines, not in the
    // status.
    EXPECT_EQ(run_cli({"rank-words", "--site", "a", "--no-store", "--events", "typed.com"}, env),
              0);
    const std::string rank_words_err = err();
    const auto rank_words_reasons = reason_lines();
    EXPECT_EQ(run_cli({"baidu", "--events", "kw"}, env), 0);
    const auto baidu_reasons = reason_lines();

    EXPECT_EQ(server().request_count(), 0u);
    const std::string named = "经代理 " + proxy.address(false) + " 请求失败";
    // The rank-words run gives one reason line; the Baidu run gives seven, each naming the proxy
    // by address(false).
    EXPECT_THAT(rank_words_reasons, SizeIs(1));
    EXPECT_THAT(rank_words_reasons, Each(StartsWith("reason\tfetch_failed\t经代理 ")));
    EXPECT_THAT(baidu_reasons, SizeIs(7));
    EXPECT_THAT(baidu_reasons, Each(HasSubstr(named)));
    // Neither the user nor the password may appear in either run's error, the last output or the
    // log.
    for (const std::string& text : {rank_words_err, err(), out(), log()}) {
        EXPECT_THAT(text, Not(HasSubstr("s3cret")));
        EXPECT_THAT(text, Not(HasSubstr("walker")));
    }
    EXPECT_THAT(log(), HasSubstr(named));
    // The Baidu run set up its list, and listed nothing.
    const std::string baidu_out = out();
    // A single newline is the list's heading line alone.
    EXPECT_EQ(std::count(baidu_out.begin(), baidu_out.end(), '\n'), 1);
}

} // namespace
} // namespace ciku::testing
