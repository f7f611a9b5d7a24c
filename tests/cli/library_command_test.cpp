// ciku-cli library init | count | filter, run as a program with its home in a fresh folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "library/keyword_library.h"
#include "tests/library/temp_folder.h"
#include "tests/support/postgres_server.h"
#include "text/charset.h"

// environ is the parent's environment, which is copied to each child.
extern char** environ;

namespace ciku
{
namespace
{

using testing::temp_folder;

struct outcome {
    int status = -1; // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// ciku-cli running with CIKU_HOME set to home, its standard output and error read through
// pipes (with close_output_first, standard output is a pipe whose reader has already gone).
class cli_process
{
public:
    cli_process(const std::vector<std::string>& arguments, const std::filesystem::path& home,
                bool close_output_first = false)
    {
        // Every entry of the parent's environment is copied except an existing CIKU_HOME, so the
        // child sees exactly one, pointing at home. The 10 is the length of "CIKU_HOME=".
        std::vector<std::string> environment{"CIKU_HOME=" + home.string()};
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).substr(0, 10) != "CIKU_HOME=")
                environment.emplace_back(*e);
        // CIKU_CLI_BINARY serves as argv[0] and as the path that posix_spawn runs.
        std::vector<std::string> argv{CIKU_CLI_BINARY};
        argv.insert(argv.end(), arguments.begin(), arguments.end());

        int out[2], err[2];
        (void)!::pipe(out);
        (void)!::pipe(err);
        // With the read end closed before the spawn, the child's first write to standard output
        // finds no reader. out[0] is set to -1 so pump skips it and it is not closed a second
        // time.
        if (close_output_first) {
            ::close(out[0]);
            out[0] = -1;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, the pipes' write ends become descriptors 1 and 2, and standard input is
        // /dev/null, so the child never waits on the test's input.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // The child closes its copies of the original pipe descriptors. A kept copy of out[0]
        // would be a reader, and the closed-output case would then see no broken pipe. Descriptors
        // 0 to 2 are skipped because they are the child's own standard streams.
        for (int fd : {out[0], out[1], err[0], err[1]})
            if (fd > 2)
                posix_spawn_file_actions_addclose(&actions, fd);
        // posix_spawn takes non-const char* arrays ending in nullptr. The pointers stay valid
        // while argv and environment live unchanged until the spawn.
        auto pointers = [](std::vector<std::string>& texts) {
            std::vector<char*> p;
            for (auto& t : texts)
                p.push_back(t.data());
            p.push_back(nullptr);
            return p;
        };
        auto argp = pointers(argv);
        auto envp = pointers(environment);
        // If the spawn fails, m_spawned stays false, finish skips waitpid and the status stays -1.
        m_spawned =
            posix_spawn(&m_pid, argv[0].c_str(), &actions, nullptr, argp.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        m_out = out[0];
        m_err = err[0];
    }

    // Reads standard output until it holds at least n lines (or ends).
    std::string read_lines(size_t n)
    {
        // The loop counts every newline read so far. It stops early when both pipes end, so fewer
        // than n lines can come back.
        while (static_cast<size_t>(std::count(m_result.out.begin(), m_result.out.end(), '\n')) < n)
            if (!pump())
                break;
        return m_result.out;
    }

    void signal(int number) { ::kill(m_pid, number); }

    outcome finish()
    {
        // Both pipes are drained to end-of-file before waitpid, so a child writing more than a
        // pipe holds is not left blocked while the parent waits for it.
        while (pump()) {
        }
        int status = 0;
        if (m_spawned && ::waitpid(m_pid, &status, 0) == m_pid)
            m_result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return m_result;
    }

private:
    // One round of reading from both pipes; false when both have ended.
    bool pump()
    {
        pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        // Ended descriptors are -1, which poll ignores. When both are -1 there is nothing left to
        // wait for.
        if (m_out < 0 && m_err < 0)
            return false;
        // The timeout of -1 blocks until a pipe is readable or hung up. Any poll error ends the
        // pumping.
        if (::poll(fds, 2, -1) < 0)
            return false;
        std::string* sinks[2] = {&m_result.out, &m_result.err};
        int* ends[2] = {&m_out, &m_err};
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR also lead to a read, so a pipe that has ended returns 0 here and
            // is closed instead of being polled again.
            if (*ends[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            const ssize_t n = ::read(*ends[i], buffer, sizeof buffer);
            // A read of 0 (end-of-file) or an error closes that end and marks it -1. Once both are
            // -1, the next call returns false.
            if (n <= 0) {
                ::close(*ends[i]);
                *ends[i] = -1;
            } else {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            }
        }
        return true;
    }

    pid_t m_pid = -1;
    bool m_spawned = false;
    int m_out = -1;
    int m_err = -1;
    outcome m_result;
};

outcome run_cli(const std::vector<std::string>& arguments, const std::filesystem::path& home)
{
    return cli_process(arguments, home).finish();
}

std::string read_file(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    // The stream is opened in binary mode, so the file comes back byte for byte, BOM and CRLF line
    // ends included.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// These are the ten headings that filter prints before any row, even when nothing matches.
const std::string heading_line =
    "序号\t关键词\t排名\t搜索量\tPC端\t移动端\t收录量\t真实链接\t网页标题\t采集时间\n";

class library_command : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test starts from a freshly initialized library in its own temporary home, and the
        // test stops if init did not make the file.
        const outcome init = run_cli({"library", "init"}, m_home.path());
        ASSERT_EQ(init.status, 0) << init.err;
        ASSERT_TRUE(std::filesystem::exists(library_file(m_home.path())));
    }

    void store(const rank_word_row& row)
    {
        keyword_library library;
        ASSERT_TRUE(library.open(library_file(m_home.path())));
        // The row is stored through insert_without_device_volumes, so the PC and mobile columns
        // stay empty and print as the two empty cells in the expected rows.
        ASSERT_TRUE(library.run_sql(insert_without_device_volumes(row)));
    }

    // n rows k0 ... k(n-1) in one go.
    void store_many(int n)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(library_file(m_home.path()).c_str(), &db), SQLITE_OK);
        // The recursive CTE inserts rows k0 to k(n-1) in one statement. For n = 3 it yields i = 0,
        // 1, 2, giving keywords k0, k1, k2 with paiming 0, 1, 2. The seed row 0 is always
        // produced.
        const std::string sql =
            "with recursive n(i) as (select 0 union all select i + 1 from n where i + 1 < " +
            std::to_string(n) +
            ") insert into ciku(keyword, paiming, title) select 'k' || i, i, "
            "'a title of some length for row ' || i from n";
        // EXPECT rather than ASSERT lets sqlite3_close still run when the insert fails.
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    temp_folder m_home;
};

TEST_F(library_command, init_refuses_to_replace_a_library)
{
    store_many(3);
    const outcome again = run_cli({"library", "init"}, m_home.path());
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
    // A refused init leaves the stored rows alone: the count is still 3.
    EXPECT_EQ(run_cli({"library", "count"}, m_home.path()).out, "数据库共有3条数据\n");
}

TEST_F(library_command, init_makes_a_missing_home)
{
    // Both levels of this home are missing, and init creates them.
    const auto home = m_home / "new" / "home";
    EXPECT_EQ(run_cli({"library", "init"}, home).status, 0);
    EXPECT_EQ(run_cli({"library", "count"}, home).out, "数据库共有0条数据\n");
}

TEST_F(library_command, count_prints_the_count_label)
{
    const outcome empty = run_cli({"library", "count"}, m_home.path());
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "数据库共有0条数据\n");
    store_many(25);
    EXPECT_EQ(run_cli({"library", "count"}, m_home.path()).out, "数据库共有25条数据\n");
}

TEST_F(library_command, a_missing_library_is_reported_and_counts_nothing)
{
    temp_folder empty_home;
    const outcome count = run_cli({"library", "count"}, empty_home.path());
    EXPECT_EQ(count.status, 0);
    EXPECT_EQ(count.out, "数据库共有0条数据\n");
    // A missing library still exits 0 with a zero count, and the notice goes to standard error
    // only.
    EXPECT_NE(count.err.find("data.mdb数据库不存在额"), std::string::npos);
    const outcome filter = run_cli({"library", "filter", "a"}, empty_home.path());
    EXPECT_EQ(filter.out, heading_line);
    // Neither command creates the library file.
    EXPECT_FALSE(std::filesystem::exists(library_file(empty_home.path())));
}

TEST_F(library_command, filter_prints_the_browser_table_escaped)
{
    rank_word_row row;
    row.keyword = CIKU_GBK("手机") + "\t'quoted'";
    row.rank = "1";
    row.search_volume = "20";
    row.indexed_pages = "300";
    row.real_link = "http://a.com/x\\y";
    row.title = "two\r\nlines";
    row.collected_at = "2024-05-06 07:08:09";
    store(row);
    row.keyword = "other";
    store(row);

    // The pattern is given in UTF-8 and matches the keyword stored in GBK. Only the first of the
    // two stored rows holds it.
    const outcome result = run_cli({"library", "filter", "手机"}, m_home.path());
    EXPECT_EQ(result.status, 0) << result.err;
    // The fields traced through the row: serial 1, escaped keyword, rank 1, volume 20, two empty
    // device columns, 300 pages, the link with its backslash doubled, the title's CR LF escaped,
    // then the time.
    EXPECT_EQ(result.out, heading_line + "1\t手机\\t'quoted'\t1\t20\t\t\t300\thttp://a.com/x\\\\y\t"
                                         "two\\r\\nlines\t2024-05-06 07:08:09\n");
    // A pattern starting with a single quote still matches, so the quote is taken as text.
    EXPECT_EQ(run_cli({"library", "filter", "'quoted"}, m_home.path()).out, result.out);
    EXPECT_EQ(run_cli({"library", "filter", "zzz"}, m_home.path()).out, heading_line);
    // "--" ends the options, so "%" is read as the pattern, and it matches both rows. Comparing
    // sizes holds whichever row comes first, since "1\t" and "2\t" are the same length.
    EXPECT_EQ(run_cli({"library", "filter", "--", "%"}, m_home.path()).out.size(),
              result.out.size() + std::string("2\tother\t1\t20\t\t\t300\thttp://a.com/x\\\\y\t"
                                              "two\\r\\nlines\t2024-05-06 07:08:09\n")
                                      .size());
}

TEST_F(library_command, an_empty_filter_does_nothing)
{
    store_many(2);
    // An empty pattern prints nothing at all, not even the headings, and exits 0.
    const outcome result = run_cli({"library", "filter", ""}, m_home.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

TEST_F(library_command, usage_errors_exit_2_with_the_usage)
{
    // The cases cover no command, an unknown command, a missing or unknown subcommand, --xls
    // without a path, --xls without a pattern, an unknown option, two patterns and an extra
    // argument to count.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"library"},
        {"library", "filter"},
        {"library", "filter", "--xls"},
        {"library", "filter", "--xls", "out.xls"},
        {"library", "filter", "--nope", "a"},
        {"library", "filter", "a", "b"},
        {"library", "count", "extra"},
        {"library", "drop"},
    };
    for (const auto& arguments : cases) {
        const outcome result = run_cli(arguments, m_home.path());
        // Every usage error exits 2 with the usage on standard error and nothing on standard
        // output.
        EXPECT_EQ(result.status, 2) << ::testing::PrintToString(arguments);
        EXPECT_NE(result.err.find("usage: ciku-cli"), std::string::npos)
            << ::testing::PrintToString(arguments);
        EXPECT_EQ(result.out, "") << ::testing::PrintToString(arguments);
    }
}

TEST_F(library_command, xls_writes_the_final_list_by_its_extension)
{
    store_many(3);
    const auto xls = m_home / "out.xls";
    const auto csv = m_home / "out.CSV";
    const auto xlsx = m_home / "out.xlsx";
    // The file type follows the extension, and ".CSV" in capitals still gives CSV. --xls works
    // before or after the pattern.
    EXPECT_EQ(run_cli({"library", "filter", "--xls", xls.string(), "k"}, m_home.path()).status, 0);
    EXPECT_EQ(run_cli({"library", "filter", "k", "--xls", csv.string()}, m_home.path()).status, 0);
    EXPECT_EQ(run_cli({"library", "filter", "--xls", xlsx.string(), "k"}, m_home.path()).status, 0);
    EXPECT_EQ(read_file(xls).substr(0, 4), std::string("\x09\x08\x08\x00", 4));
    // 3 + 7 bytes are the UTF-8 BOM (3) followed by "序号," (two 3-byte characters plus a comma).
    EXPECT_EQ(read_file(csv).substr(0, 3 + 7), "\xEF\xBB\xBF序号,");
    // A CSV row ends in CR LF. k2 is the third row, so its serial is 3, its rank is 2, and its
    // cells for volumes, pages and link are empty before the title.
    EXPECT_NE(read_file(csv).find("\r\n3,k2,2,,,,,,a title of some length for row 2,\r\n"),
              std::string::npos);
    // An .xlsx file is a ZIP archive, which starts with "PK".
    EXPECT_EQ(read_file(xlsx).substr(0, 2), "PK");

    // A list without rows writes no file.
    const auto none = m_home / "none.xls";
    // A filter that matches nothing exits 0 but writes no file.
    EXPECT_EQ(run_cli({"library", "filter", "--xls", none.string(), "zzz"}, m_home.path()).status,
              0);
    EXPECT_FALSE(std::filesystem::exists(none));
}

TEST_F(library_command, xls_of_too_many_rows_is_refused_before_any_row)
{
    store_many(65536);
    const auto xls = m_home / "big.xls";
    const outcome result =
        run_cli({"library", "filter", "--xls", xls.string(), "k"}, m_home.path());
    // 65,536 rows are refused with status 1 before anything is printed, and the message names the
    // row count.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("列表有65536行"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(std::filesystem::exists(xls));

    // 65,535 rows fit, and a type without that limit takes them all.
    const auto csv = m_home / "big.csv";
    EXPECT_EQ(run_cli({"library", "filter", "--xls", csv.string(), "k"}, m_home.path()).status, 0);
    const std::string written = read_file(csv);
    // 65,536 rows plus the heading line give 65,537 line ends.
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 65537);
    const auto fits = m_home / "fits.xls";
    // "k1" matches k1, k10 to k19, k100 to k199, k1000 to k1999 and k10000 to k19999: 1 + 10 + 100
    // + 1000 + 10000 = 11,111 rows, well under the limit.
    EXPECT_EQ(run_cli({"library", "filter", "--xls", fits.string(), "k1"}, m_home.path()).status,
              0);
    EXPECT_TRUE(std::filesystem::exists(fits));
}

TEST_F(library_command, a_failed_export_is_reported)
{
    store_many(1);
    const auto target = m_home / "missing-folder" / "out.xls";
    const outcome result =
        run_cli({"library", "filter", "--xls", target.string(), "k"}, m_home.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("导出"), std::string::npos) << result.err;
    // The export fails with status 1, but the TSV on standard output has already begun with the
    // headings.
    EXPECT_EQ(result.out.substr(0, heading_line.size()), heading_line);
}

TEST_F(library_command, a_closed_standard_output_stops_the_run)
{
    store_many(10);
    // With no reader for standard output, the run stops with 130, the same status a signal stop
    // gives.
    const outcome result = cli_process({"library", "filter", "k"}, m_home.path(), true).finish();
    EXPECT_EQ(result.status, 130) << result.err;
}

TEST_F(library_command, sigint_stops_the_output_between_rows_with_status_130)
{
    constexpr int rows = 200000;
    store_many(rows);
    cli_process process({"library", "filter", "k"}, m_home.path());
    // The output is not read on: the program soon waits for the pipe, deep in its rows.
    process.read_lines(1000);
    process.signal(SIGINT);
    // finish drains the rest, so every row the child wrote before stopping is counted.
    const outcome result = process.finish();
    EXPECT_EQ(result.status, 130) << result.err;
    const auto lines = std::count(result.out.begin(), result.out.end(), '\n');
    EXPECT_GE(lines, 1000);
    // Fewer than 100,000 lines shows the signal cut the run short instead of letting it finish.
    EXPECT_LT(lines, rows / 2);
    // The output ends on a line end, so no row was left half-written.
    EXPECT_EQ(result.out.back(), '\n') << "a row was cut";
}

// The same commands on a team library: CIKU_LIBRARY names a database of a PostgreSQL server.
// init makes the library there once; count and filter read it; a server that has gone away is
// exit status 1 with the reason, never an empty answer.
TEST(library_command_on_a_server, init_count_filter_and_a_server_that_is_down)
{
    testing::postgres_server server;
    ASSERT_TRUE(server.running()) << server.error();
    const std::string uri = server.fresh_database();
    ASSERT_FALSE(uri.empty()) << server.error();
    ::setenv("CIKU_LIBRARY", uri.c_str(), 1);
    temp_folder home;

    const outcome init = run_cli({"library", "init"}, home.path());
    EXPECT_EQ(init.status, 0) << init.err;
    const outcome again = run_cli({"library", "init"}, home.path());
    // A second init on the server exits 1, not 2, and makes no local library file in the home.
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("already holds a library"), std::string::npos) << again.err;
    EXPECT_FALSE(std::filesystem::exists(library_file(home.path())));

    {
        keyword_library library;
        ASSERT_TRUE(library.open_server(uri)) << library.last_error();
        rank_word_row row;
        // The keyword is stored as GBK. The pattern "o'b" in lower case with a quote still finds
        // "O'Brien".
        row.keyword = utf8_to_gbk_text("O'Brien 手机");
        row.rank = "2";
        row.search_volume = "30";
        row.indexed_pages = "4";
        row.collected_at = "2024-05-06 07:08:09";
        ASSERT_TRUE(library.run_sql(insert_without_device_volumes(row)));
    }
    EXPECT_EQ(run_cli({"library", "count"}, home.path()).out, "数据库共有1条数据\n");
    const outcome found = run_cli({"library", "filter", "o'b"}, home.path());
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out, heading_line + "1\tO'Brien 手机\t2\t30\t\t\t4\t\t\t2024-05-06 07:08:09\n");

    server.stop();
    for (const std::vector<std::string>& command : {std::vector<std::string>{"library", "count"},
                                                    {"library", "filter", "a"},
                                                    {"history", "a.com"}}) {
        // With the server stopped, count, filter and history each exit 1 with empty standard
        // output and the server error on standard error.
        const outcome down = run_cli(command, home.path());
        EXPECT_EQ(down.status, 1) << command[1];
        EXPECT_EQ(down.out, "") << command[1];
        EXPECT_NE(down.err.find("cannot use the library server"), std::string::npos) << down.err;
    }
    ::unsetenv("CIKU_LIBRARY");
}

} // namespace
} // namespace ciku
