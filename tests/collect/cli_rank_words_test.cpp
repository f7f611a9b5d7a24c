// ciku-cli rank-words, the built binary, against the fixture server with its home in a
// temporary folder: the exact TSV on standard output, the --events lines on standard error,
// the exit status.
#include <gmock/gmock.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "library/keyword_library.h"
#include "tests/collect/site_pages.h"
#include "tests/support/fixture_test.h"
#include "tests/support/spawn_program.h"
#include "tests/support/text_files.h"

extern char** environ;

namespace ciku::testing
{
namespace
{

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class rank_words_cli : public fixture_test
{
protected:
    void SetUp() override
    {
        fixture_test::SetUp();
        // The folder name carries the process id and the test's name, so tests running side by
        // side, or several copies of this binary, each get their own home and output files.
        m_dir = std::filesystem::temp_directory_path() /
                ("ciku_cli_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears whatever an earlier run that never reached TearDown left behind, so each test
        // starts from an empty folder.
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(home());
        // Each test starts with an empty library in the home; the missing-library test deletes it
        // again to see the run go on without one.
        ASSERT_TRUE(keyword_library::create(library_file(home())));
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::filesystem::path home() const { return m_dir / "home"; }
    std::filesystem::path dir() const { return m_dir; }

    // Starts ciku-cli with these arguments, the home and every site at the fixture server;
    // standard output and error go to files.
    pid_t start(const std::vector<std::string>& arguments)
    {
        // All three sites point at the one fixture server, so whichever --site a test picks, its
        // requests land there.
        std::vector<std::string> env_texts{
            "CIKU_HOME=" + home().string(), "CIKU_SITE_A=" + server().host(),
            "CIKU_SITE_B=" + server().host(), "CIKU_SITE_C=" + server().host(), "LANG=C.UTF-8"};
        std::vector<std::string> args{CIKU_CLI_BINARY, "rank-words"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        // Standard output and error are written to files in the test folder, where out(),
        // err_lines() and reason_lines() read them after the process has ended.
        const pid_t pid =
            spawn_program(std::move(args), std::move(env_texts), m_dir / "out", m_dir / "err");
        // EXPECT rather than ASSERT, because a fatal gtest assertion only compiles in a function
        // returning void; a failed start is still reported.
        EXPECT_GE(pid, 0);
        return pid;
    }

    int wait_for(pid_t pid)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        // A normal exit gives its own status, and a death by signal gives 128 plus the signal
        // number, as a shell reports it. SIGINT is signal 2, so it gives 130 whether the program
        // exits with that status or is killed by the signal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    int run_cli(const std::vector<std::string>& arguments) { return wait_for(start(arguments)); }

    std::string out() const { return read_file(m_dir / "out"); }
    // The event lines of the four original kinds, as a script that reads only those sees them.
    std::vector<std::string> err_lines() const
    {
        std::vector<std::string> lines;
        // Standard error holds both kinds of line; reason lines are told apart only by their
        // leading "reason" field and tab.
        for (auto& line : lines_of(read_file(m_dir / "err")))
            if (!line.starts_with("reason\t"))
                lines.push_back(std::move(line));
        return lines;
    }
    // The reason lines alone.
    std::vector<std::string> reason_lines() const
    {
        std::vector<std::string> lines;
        for (auto& line : lines_of(read_file(m_dir / "err")))
            if (line.starts_with("reason\t"))
                lines.push_back(std::move(line));
        return lines;
    }

    std::vector<std::string> targets() const
    {
        std::vector<std::string> t;
        for (const auto& request : server().requests())
            t.push_back(request.target);
        return t;
    }

private:
    std::filesystem::path m_dir;
};

// Site A's nine-column heading, which every site A run prints before its rows, even when no row
// follows.
const std::string site_a_heading =
    "序号\t关键字\t排名\t搜索量\tPC端\t移动端\t收录量\t真实链接\t网页标题\n";

TEST_F(rank_words_cli, site_a_rows_as_tsv_and_events)
{
    // The first title holds markup and a tab, and the second keyword holds a backslash. The
    // expected output shows the markup gone, the tab written as \t and the backslash doubled, so
    // each TSV row stays one line with nine cells.
    server().on(
        "/baidu/typed.com/1/position/",
        site_a_response(site_a_page("2", {{"网站优化", "3", "1200", "800", "400", "5000", "/link/1",
                                           "<span style=\"color:#090\">网站</span>优化\t教程"},
                                          {"a\\b", "10", "90", "60", "30", "77", "/link/2", "二"}}),
                        "text/html; charset=utf-8"));
    server().on("/link/1", fixture_response::redirect("http://example.com/1.html"));
    // A 200 with no Location gives no real link, so the second row's link cell is empty.
    server().on("/link/2", fixture_response::ok(""));

    EXPECT_EQ(run_cli({"--site", "a", "--events", "typed.com"}), 0);

    EXPECT_EQ(out(), site_a_heading +
                         "1\t网站优化\t3\t1200\t800\t400\t5000\thttp://example.com/1.html\t"
                         "网站优化\\t教程\n"
                         "2\ta\\\\b\t10\t90\t60\t30\t77\t\t二\n");
    // The hint carries the page's count of 2 and one page; a single progress line reaches 100%
    // once that page is done.
    EXPECT_THAT(err_lines(), ElementsAre("hint\t晴岚网：词条2页码1", "progress\t100%"));

    keyword_library library;
    ASSERT_TRUE(library.open(library_file(home())));
    // Without --no-store both rows are stored.
    EXPECT_EQ(library.count_library_rows(), 2);
    // Nothing but the library (and the log of the reasons) in the home: no article folder
    // without --articles.
    for (const auto& entry : std::filesystem::directory_iterator(home()))
        EXPECT_TRUE(entry.path().filename().string().starts_with("data.mdb") ||
                    entry.path().filename() == "ciku.log")
            << entry.path();
}

TEST_F(rank_words_cli, imports_first_then_the_typed_domain_without_storing)
{
    // The import file uses CRLF line ends; the requested paths show the ends are dropped from the
    // domain names.
    std::ofstream(dir() / "domains.txt") << "one.com\r\ntwo.com\r\n";
    // Every /baidu/ path gets an empty page with a count of 0, so each domain gives one hint line
    // and no progress line.
    server().on_prefix("/baidu/", site_a_response(site_a_page("0", {})));

    EXPECT_EQ(run_cli({"--site", "a", "--events", "--no-store", "--import",
                       (dir() / "domains.txt").string(), "typed.com"}),
              0);

    // The imported domains are fetched in file order, before the domain typed on the command line.
    EXPECT_THAT(targets(), ElementsAre("/baidu/one.com/1/position/", "/baidu/two.com/1/position/",
                                       "/baidu/typed.com/1/position/"));
    EXPECT_EQ(out(), site_a_heading);
    EXPECT_THAT(err_lines(), ElementsAre("hint\t晴岚网：词条0页码0", "hint\t晴岚网：词条0页码0",
                                         "hint\t晴岚网：词条0页码0"));
}

// No DOMAIN is an empty domain box: the run shows its message and never sets up its list.
TEST_F(rank_words_cli, without_domain_prints_only_the_message)
{
    std::ofstream(dir() / "domains.txt") << "one.com\n";
    EXPECT_EQ(run_cli({"--site", "b", "--events", "--import", (dir() / "domains.txt").string()}),
              0);
    EXPECT_EQ(out(), "");
    EXPECT_THAT(err_lines(), ElementsAre("message\t提示\t请输入域名"));
    // Without a domain the run stops before the import is read, so the server sees no request at
    // all, and the exit status is still 0.
    EXPECT_EQ(server().request_count(), 0u);
}

TEST_F(rank_words_cli, missing_library_is_a_message_and_rows_still_print)
{
    std::filesystem::remove(library_file(home()));
    server().on(
        "/baidu/typed.com/1/position/",
        site_a_response(site_a_page("1", {{"k", "1", "2", "3", "4", "5", "/link/1", "t"}})));

    EXPECT_EQ(run_cli({"--site", "a", "--events", "typed.com"}), 0);

    EXPECT_EQ(out(), site_a_heading + "1\tk\t1\t2\t3\t4\t5\t\tt\n");
    EXPECT_THAT(err_lines(), ElementsAre("message\t提示\tdata.mdb数据库不存在额",
                                         "hint\t晴岚网：词条1页码1", "progress\t100%"));
    // The run does not recreate a library that is missing.
    EXPECT_FALSE(std::filesystem::exists(library_file(home())));
}

// A site that answers 429 after two pages: the run ends at once with the message, the rows
// of the two pages stay, and the event stream and the log say why; a page whose rows no
// longer match says so too.
TEST_F(rank_words_cli, a_refusal_and_a_changed_layout_are_reasons_in_the_events_and_the_log)
{
    const site_row r1{"k1", "1", "2", "3", "4", "5", "/link/1", "t1"};
    const site_row r2{"k2", "1", "2", "3", "4", "5", "/link/2", "t2"};
    // A count of 75 shows as 3 pages in the hint, so the run goes on to page 3, which is refused.
    server().on("/baidu/typed.com/1/position/", site_a_response(site_a_page("75", {r1})));
    server().on("/baidu/typed.com/2/position/", site_a_response(site_a_page("75", {r2})));
    fixture_response refused = fixture_response::ok("slow down");
    refused.status = 429;
    refused.reason = "Too Many Requests";
    server().on("/baidu/typed.com/3/position/", refused);
    server().on("/link/1", fixture_response::redirect("http://a.test/1.html"));
    server().on("/link/2", fixture_response::redirect("http://a.test/2.html"));

    EXPECT_EQ(run_cli({"--site", "a", "--events", "typed.com"}), 0);
    // One heading line plus one row from each of the two pages that were served.
    EXPECT_EQ(lines_of(out()).size(), 3u) << "the heading and the rows of two pages";
    const std::string address = "http://" + server().host() + "/baidu/typed.com/3/position/";
    EXPECT_THAT(reason_lines(), ElementsAre("reason\tblocked\tHTTP 429"));
    EXPECT_THAT(err_lines(),
                ElementsAre("hint\t晴岚网：词条75页码3", "progress\t100%", "progress\t100%",
                            "message\t提示\t晴岚被拦截（HTTP 429），已停止采集；已采集2条。"));
    const auto targets = server().requests();
    // Both link lookups come before page 3 is requested, and nothing is requested after the
    // refusal.
    EXPECT_EQ(targets.back().target, "/baidu/typed.com/3/position/") << "no page after it";

    // Clears the routes and the recorded requests, so the second run is checked on its own.
    server().reset();
    // The body is 27 bytes of span markup plus 4000 dashes, which is the 4027 that the no_rows
    // reason reports.
    server().on_prefix("/baidu/other.com/",
                       site_a_response("<span class=\"red\"> 3</span>" + std::string(4000, '-')));
    EXPECT_EQ(run_cli({"--site", "a", "--events", "other.com"}), 0);
    EXPECT_THAT(reason_lines(), ElementsAre("reason\tno_rows\t4027 bytes, no row matched"));

    const std::string log = read_file(home() / "ciku.log");
    // In the log each reason line holds, in order, its code, the command, the site's name, the
    // domain, the address fetched and the detail.
    EXPECT_NE(log.find("\tblocked\trank-words\t晴岚\ttyped.com\t" + address + "\tHTTP 429\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\tno_rows\trank-words\t晴岚\tother.com\t"), std::string::npos) << log;
}

// Site B's rate-limit notice and site C's page-limit notice, with its browse line; the
// heading line of a list that was set up and got no row.
TEST_F(rank_words_cli, notices_of_sites_b_and_c)
{
    server().on("/baidusort.aspx?host=typed.com&sortType=0",
                fixture_response::ok(site_b_count_page("20", "查询太频繁")));
    EXPECT_EQ(run_cli({"--site", "b", "--events", "typed.com"}), 0);
    // A list that was set up but got no row still prints its heading; site B's heading has seven
    // columns.
    EXPECT_EQ(out(), "序号\t关键字\t排名\t指数\t收录量\t真实链接\t网页标题\n");
    EXPECT_THAT(err_lines(), ElementsAre("message\t提示\t站长工具提示：查询太频繁"));

    server().reset();
    server().on_prefix("/baidu/typed.com/",
                       fixture_response::ok(site_c_page("300", {}, 1, "只能查10页")));
    EXPECT_EQ(run_cli({"--site", "c", "--events", "typed.com"}), 0);
    EXPECT_EQ(out(), "序号\t关键字\t排名\t搜索量\t收录量\t真实链接\t网页标题\n");
    // A count of 300 shows as 15 pages in the hint, which works out at 20 rows a page for site C.
    EXPECT_THAT(err_lines(),
                ElementsAre("hint\t去查网：词条300页码15",
                            "message\t提示\tVornet提示您，未注册用户只能查10页，请用IE浏览器登陆"
                            "Vornet网站。",
                            "browse\thttp://" + server().host() + "/"));
}

TEST_F(rank_words_cli, articles_and_xls)
{
    // The domain is typed as Typed.com and requested with that case, while the article folder is
    // created in lower case, with the file named by the row's title.
    server().on(
        "/baidu/Typed.com/1/position/",
        site_a_response(site_a_page("1", {{"k", "1", "2", "3", "4", "5", "/link/1", "标题"}})));
    server().on("/link/1", fixture_response::redirect(server().url("/a.html")));
    server().on(
        "/a.html",
        fixture_response::ok(article_page(
            "这一段文字足够长，包含了三十多个汉字，用来让文章提取找到正文内容并且写入文件。")));

    EXPECT_EQ(
        run_cli({"--site", "a", "--articles", "--xls", (dir() / "list.csv").string(), "Typed.com"}),
        0);

    EXPECT_TRUE(std::filesystem::is_regular_file(home() / "typed.com" / "标题.txt"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir() / "list.csv"));
}

TEST_F(rank_words_cli, xls_of_a_list_without_rows_writes_no_file)
{
    server().on_prefix("/baidu/", site_a_response(site_a_page("0", {})));
    // With no rows, no export file is written, and the run still exits 0.
    EXPECT_EQ(run_cli({"--site", "a", "--xls", (dir() / "list.xls").string(), "typed.com"}), 0);
    EXPECT_FALSE(std::filesystem::exists(dir() / "list.xls"));
}

TEST_F(rank_words_cli, usage_errors)
{
    // In order: no --site, an unknown site, --site with no value, two domains, --import with no
    // file, and an unknown option.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"typed.com"},
                                                      {"--site", "d", "typed.com"},
                                                      {"--site"},
                                                      {"--site", "a", "one.com", "two.com"},
                                                      {"--site", "a", "--import"},
                                                      {"--site", "a", "--bogus", "typed.com"}}) {
        EXPECT_EQ(run_cli(arguments), 2) << ::testing::PrintToString(arguments);
        EXPECT_EQ(out(), "");
        EXPECT_THAT(read_file(dir() / "err"), ::testing::HasSubstr("usage: ciku-cli"));
    }
    // A usage error ends the run before any request is sent.
    EXPECT_EQ(server().request_count(), 0u);
}

// SIGINT during a redirect lookup: the rows printed so far stay, nothing after, status 130.
TEST_F(rank_words_cli, interrupt_stops_the_run)
{
    server().on(
        "/baidu/typed.com/1/position/",
        site_a_response(site_a_page("2", {{"k", "1", "2", "3", "4", "5", "/link/1", "t"},
                                          {"j", "1", "2", "3", "4", "5", "/link/2", "u"}})));
    // The first link answers at once and the second never does, so the run is caught in the middle
    // of the second row's lookup.
    server().on("/link/1", fixture_response::ok(""));
    fixture_response hang;
    hang.hang = true;
    server().on("/link/2", hang);

    const pid_t pid = start({"--site", "a", "--events", "typed.com"});
    // Four requests means the list page (fetched twice at the same address, as the count page and
    // as the result page) and both link lookups, so the run is now waiting on the hanging one.
    ASSERT_TRUE(server().wait_for_requests(4));
    kill(pid, SIGINT);
    EXPECT_EQ(wait_for(pid), 130);

    // The second row is missing because it is only printed once its link lookup has ended.
    EXPECT_EQ(out(), site_a_heading + "1\tk\t1\t2\t3\t4\t5\t\tt\n");
    // The page's progress line never comes, because the page is not finished.
    EXPECT_THAT(err_lines(), ElementsAre("hint\t晴岚网：词条2页码1"));
    keyword_library library;
    ASSERT_TRUE(library.open(library_file(home())));
    // The first row was stored before the interrupt, so rows are stored one by one as the run
    // goes, not at its end.
    EXPECT_EQ(library.count_library_rows(), 1);
}

} // namespace
} // namespace ciku::testing
