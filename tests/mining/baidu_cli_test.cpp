// ciku-cli baidu, the built program, against the loopback fixture server: the TSV on standard
// output, the event lines on standard error, the exit status and the --xls file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixture_test.h"
#include "text/charset.h"

// The test's own environment is copied from environ into the child's.
extern char** environ;

namespace ciku
{
namespace
{

using testing::fixture_response;

// status stays -1 when the program could not be started or did not exit normally.
struct cli_result {
    int status = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class baidu_cli_test : public testing::fixture_test
{
protected:
    // The folder is named by process id and test name and is emptied first. It becomes CIKU_HOME
    // and also holds the captured out and err files.
    void SetUp() override
    {
        fixture_test::SetUp();
        m_dir = std::filesystem::temp_directory_path() /
                ("ciku_baidu_cli_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Starts ciku-cli baidu with the arguments, every outside site on the fixture server;
    // 0 when it cannot be started.
    pid_t start_cli(const std::vector<std::string>& arguments)
    {
        // posix_spawn takes argv[0] as a path and does no PATH search, so CIKU_CLI_BINARY must
        // name the program file itself.
        std::vector<std::string> args{CIKU_CLI_BINARY, "baidu"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<std::string> env;
        // Every inherited CIKU_ variable is dropped, so only the settings added below reach the
        // program. Then all five site variables point at the fixture server.
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("CIKU_", 0) != 0)
                env.push_back(entry);
        }
        for (const char* name :
             {"CIKU_SITE_A", "CIKU_SITE_A_WHOIS", "CIKU_SITE_B", "CIKU_SITE_C", "CIKU_BAIDU"})
            env.push_back(std::string(name) + "=" + server().host());
        env.push_back("CIKU_HOME=" + m_dir.string());

        // argv and envp point into the strings of args and env, so those vectors must stay
        // unchanged until posix_spawn returns. Both lists end with a null pointer.
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        const auto out = m_dir / "out", err = m_dir / "err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard input comes from /dev/null. Output and errors go to files that are truncated on
        // each start.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t pid = 0;
        // posix_spawn returns an error number instead of setting errno. Any nonzero value means no
        // child exists.
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << argv[0];
            return 0;
        }
        return pid;
    }

    // Waits for the program to end; its exit status and what it wrote.
    cli_result finish_cli(pid_t pid)
    {
        cli_result result;
        // A pid of 0 from a failed start gives the default result without waiting.
        if (pid == 0)
            return result;
        int wait_status = 0;
        ::waitpid(pid, &wait_status, 0);
        // A program ended by a signal has no exit code, so status stays -1.
        result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
        result.out = read_file(m_dir / "out");
        result.err = read_file(m_dir / "err");
        return result;
    }

    cli_result run_cli(const std::vector<std::string>& arguments)
    {
        return finish_cli(start_cli(arguments));
    }

    std::filesystem::path m_dir;
};

// A result block as the search page carries it (UTF-8 here; pages with Chinese text are
// served in GBK).
std::string result_block(const std::string& id, const std::string& link, const std::string& title,
                         const std::string& shown_address, const std::string& date)
{
    // The markup mirrors a search result. The address and the date are separated by &nbsp;.
    return "<div class=\"result c-container\" id=\"" + id + "\"><h3 class=\"t\"><a href = \"" +
           link + "\" target=\"_blank\">" + title +
           "</a></h3><div class=\"f13\"><span class=\"g\">" + shown_address + "&nbsp;" + date +
           "&nbsp;</span></div></div>\n";
}

TEST_F(baidu_cli_test, prints_the_list_as_tsv)
{
    // Only the first result page is registered, with the keyword "ab" percent-encoded byte by
    // byte. Other page requests reach unregistered targets.
    server().on("/s?wd=%61%62&rn=10&pn=0",
                fixture_response::ok(utf8_to_gbk_text(
                    "<html><body>" +
                    result_block("1", server().url("/link?url=one"), "<em>SEO</em>工具",
                                 "WWW.Example.COM/seo/", "2013-05-10") +
                    result_block("2", server().url("/link?url=two"), "tab\there \\ too",
                                 "two.test/", "2014-01-02") +
                    "</body></html>")));
    // The first link redirects and its Location fills the URL column. The second link is
    // unregistered, so its URL column stays empty.
    server().on("/link?url=one", fixture_response::redirect("http://www.example.com/a.html"));

    const auto result = run_cli({"--events", "ab"});

    EXPECT_EQ(result.status, 0);
    // The domain is lower-cased and cut at the first slash, and the em tags are dropped from the
    // title. A tab and a backslash in the title appear as \t and \\.
    EXPECT_EQ(result.out, "序号\t关键词\t域名\t排名\t百度快照\t网页标题\t网页URL\n"
                          "1\tab\twww.example.com\t1\t2013-05-10\tSEO工具\t"
                          "http://www.example.com/a.html\n"
                          "2\tab\ttwo.test\t2\t2014-01-02\ttab\\there \\\\ too\t\n");
    // No label is written; the second result's lookup found no real address and says so.
    EXPECT_EQ(result.err, "reason\tfetch_failed\tno Location, HTTP 404\n");
    EXPECT_EQ(server().request_count(), 9u); // seven pages and two real addresses
}

TEST_F(baidu_cli_test, seo_gives_the_full_layout_and_xls_writes_the_list)
{
    server().on("/s?wd=%61&rn=10&pn=0",
                fixture_response::ok(result_block("1", server().url("/link?url=one"), "one",
                                                  "one.test/", "2016-07-08")));
    // The PR column takes the number from this image name, giving 5.
    server().on("/ajaxAction/pr.php?domain=one.test", fixture_response::ok("pr/pr5.gif"));
    const auto file = m_dir / "list.csv";

    const auto result = run_cli({"--seo", "--xls", file.string(), "a"});

    EXPECT_EQ(result.status, 0);
    // Lookups with no registered answer leave their columns empty or 0.
    EXPECT_EQ(result.out,
              "序号\t关键词\t域名\t排名\t百度快照\t网页标题\t网页URL\t域名创建时间\t"
              "域名过期时间\tPR\tBR\t百度快照\t外链\t百度流量最小\t百度流量最大\t"
              "出站链接\t首页内链\t百度收录\t百度反向链接\n"
              "1\ta\tone.test\t1\t2016-07-08\tone\t\t\t\t5\t0\t\t0\t0\t0\t0\t0\t0\t0\n");
    EXPECT_EQ(server().request_count(), 14u); // seven pages, one address, six lookups
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_NE(read_file(file).find("one.test"), std::string::npos);
}

TEST_F(baidu_cli_test, empty_keyword_shows_the_message_and_prints_nothing)
{
    const auto file = m_dir / "list.xls";
    const auto result = run_cli({"--events", "--xls", file.string(), ""});

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "message\t提示\t请输入关键词\n");
    EXPECT_EQ(server().request_count(), 0u);
    // An empty keyword ends before any request, so no file is made.
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(baidu_cli_test, list_without_rows_prints_its_headings_and_writes_no_file)
{
    const auto file = m_dir / "list.xls";
    const auto result = run_cli({"--xls", file.string(), "a"});

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "序号\t关键词\t域名\t排名\t百度快照\t网页标题\t网页URL\n");
    // Even with no rows, all seven result pages are requested.
    EXPECT_EQ(server().request_count(), 7u);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(baidu_cli_test, interrupt_stops_the_run_and_keeps_the_printed_rows)
{
    server().on(
        "/s?wd=%61&rn=10&pn=0",
        fixture_response::ok(
            result_block("1", server().url("/link?url=one"), "one", "one.test/", "2016-07-08") +
            result_block("2", server().url("/link?url=two"), "two", "two.test/", "2016-07-09")));
    // A hanging response never answers, so the program blocks on the second row's address.
    fixture_response hang;
    hang.hang = true;
    server().on("/link?url=two", hang);

    const pid_t pid = start_cli({"a"});
    ASSERT_TRUE(server().wait_for_requests(3)); // waiting for the second row's address
    ::kill(pid, SIGINT);
    const auto result = finish_cli(pid);

    // 130 is 128 plus SIGINT's number 2.
    EXPECT_EQ(result.status, 130);
    // The first row was printed before the interrupt and remains on standard output.
    EXPECT_EQ(result.out, "序号\t关键词\t域名\t排名\t百度快照\t网页标题\t网页URL\n"
                          "1\ta\tone.test\t1\t2016-07-08\tone\t\n");
    EXPECT_EQ(server().request_count(), 3u);
}

TEST_F(baidu_cli_test, usage_errors_exit_with_2)
{
    // The runs cover no keyword, two keywords, --xls without a file, and an unknown option.
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{}, {"a", "b"}, {"--xls"}, {"--bogus", "a"}}) {
        const auto result = run_cli(arguments);
        EXPECT_EQ(result.status, 2) << ::testing::PrintToString(arguments);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("usage:"), std::string::npos);
    }
    // None of the four runs sends a request.
    EXPECT_EQ(server().request_count(), 0u);
}

} // namespace
} // namespace ciku
