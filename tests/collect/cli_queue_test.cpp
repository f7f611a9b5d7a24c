// ciku-cli queue add, queue status and worker, the built binary, against the fixture server: real
// worker processes sharing one queue, on the home's SQLite file and on a team library of the
// private PostgreSQL server. Workers that run at once, a worker killed in the middle of a domain
// and a worker stopped with Ctrl-C still leave every row stored exactly once.
#include <gmock/gmock.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "library/keyword_library.h"
#include "library/run_queue.h"
#include "tests/collect/site_pages.h"
#include "tests/support/fixture_test.h"
#include "tests/support/postgres_server.h"
#include "tests/support/spawn_program.h"
#include "tests/support/text_files.h"

namespace ciku::testing
{
namespace
{

using namespace std::chrono_literals;
using ::testing::ElementsAre;

const std::string status_heading = "批次\t站点\t状态\t待采\t采集中\t完成\t失败\t被拦截\t词数";
const std::string worker_heading = "批次\t站点\t域名\t状态\t词数";

// The keywords of a fixture domain: each of its result pages holds two rows.
std::string keyword_of(const std::string& domain, int page, int row)
{
    return domain + "-p" + std::to_string(page) + "-" + std::to_string(row);
}

enum class backend { sqlite, postgresql };

// A started ciku-cli: its exit status (128 + the signal that ended it) once it has ended, its
// standard output and error from files.
class cli_program
{
public:
    cli_program(pid_t pid, std::filesystem::path out, std::filesystem::path err)
        : m_pid(pid), m_out(std::move(out)), m_err(std::move(err))
    {
    }

    // Waits for the end; -1 when it has not ended within the time.
    int wait(std::chrono::seconds within = 60s)
    {
        if (m_status >= 0 || m_pid < 0)
            return m_status;
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (true) {
            int status = 0;
            const pid_t ended = ::waitpid(m_pid, &status, WNOHANG);
            if (ended == m_pid) {
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return m_status;
            }
            if (ended < 0 || std::chrono::steady_clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(10ms);
        }
    }
    void signal(int number) const { ::kill(m_pid, number); }
    std::string out() const { return read_file(m_out); }
    std::string err() const { return read_file(m_err); }

private:
    pid_t m_pid;
    std::filesystem::path m_out, m_err;
    int m_status = -1;
};

// Opens a gate once a request has come: the request waits (the fixture answers it by hanging) and
// the test learns that the worker is in the middle of the domain.
class request_latch
{
public:
    fixture_handler hang_and_tell()
    {
        return [this](const fixture_request&) {
            {
                std::lock_guard lock(m_mutex);
                m_arrived = true;
            }
            m_changed.notify_all();
            fixture_response response;
            response.hang = true;
            return response;
        };
    }
    bool wait(std::chrono::seconds within = 30s)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, within, [this] { return m_arrived; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_arrived = false;
};

class queue_cli : public fixture_test, public ::testing::WithParamInterface<backend>
{
protected:
    void SetUp() override
    {
        fixture_test::SetUp();
        m_dir = std::filesystem::temp_directory_path() /
                ("ciku_queue_" + std::to_string(::getpid()) + "_" +
                 std::to_string(reinterpret_cast<uintptr_t>(this)));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(home());
        if (GetParam() == backend::sqlite) {
            ASSERT_TRUE(keyword_library::create(library_file(home())));
            ASSERT_TRUE(m_library.open(library_file(home())));
        } else {
            auto& server = postgres_server::shared();
            ASSERT_TRUE(server.running()) << server.error();
            m_uri = server.fresh_database();
            ASSERT_FALSE(m_uri.empty()) << server.error();
            std::string error;
            ASSERT_TRUE(keyword_library::create_on_server(m_uri, error)) << error;
            ASSERT_TRUE(m_library.open_server(m_uri)) << m_library.last_error();
        }
        server().on_prefix("/link/", fixture_response::redirect("http://example.com/page.html"));
    }
    void TearDown() override
    {
        // A hanging response ends before the folder goes.
        server().reset();
        m_library.close();
        std::filesystem::remove_all(m_dir);
    }

    std::filesystem::path home() const { return m_dir / "home"; }

    // Serves a site A domain: count page and result pages, two rows a page.
    void serve_domain(const std::string& domain, int pages = 1)
    {
        for (int p = 1; p <= pages; ++p)
            server().on("/baidu/" + domain + "/" + std::to_string(p) + "/position/",
                        site_a_response(domain_page(domain, pages, p)));
    }
    static std::string domain_page(const std::string& domain, int pages, int p)
    {
        std::vector<site_row> rows;
        for (int r = 1; r <= 2; ++r)
            rows.push_back({keyword_of(domain, p, r), std::to_string(r), "100", "60", "40", "9",
                            "/link/" + keyword_of(domain, p, r), "title"});
        // pages result pages of 25 rows hold more than (pages - 1) * 25 records.
        return site_a_page(std::to_string((pages - 1) * 25 + 1), rows);
    }

    // Starts ciku-cli with these arguments: the home, the library and every site set as a worker
    // machine would have them.
    cli_program start(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> environment{
            "CIKU_HOME=" + home().string(), "CIKU_SITE_A=" + server().host(),
            "CIKU_SITE_B=" + server().host(), "CIKU_SITE_C=" + server().host(), "LANG=C.UTF-8"};
        if (!m_uri.empty())
            environment.push_back("CIKU_LIBRARY=" + m_uri);
        std::vector<std::string> args{CIKU_CLI_BINARY};
        args.insert(args.end(), arguments.begin(), arguments.end());
        const std::string name = std::to_string(++m_programs);
        const auto out = m_dir / ("out" + name);
        const auto err = m_dir / ("err" + name);
        const pid_t pid = spawn_program(std::move(args), std::move(environment), out, err);
        EXPECT_GE(pid, 0);
        return cli_program(pid, out, err);
    }

    // queue add with these arguments: the run's id.
    int64_t queue_add(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> args{"queue", "add", "--site", "a"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        cli_program added = start(args);
        EXPECT_EQ(added.wait(), 0) << added.err();
        const std::string out = added.out();
        EXPECT_TRUE(!out.empty() && out.back() == '\n' &&
                    out.find_first_not_of("0123456789\n") == std::string::npos)
            << out;
        return std::atoll(out.c_str());
    }

    std::string queue_status(int64_t run)
    {
        cli_program status = start({"queue", "status", std::to_string(run)});
        EXPECT_EQ(status.wait(), 0) << status.err();
        return status.out();
    }

    // How often each keyword of the run is stored.
    std::map<std::string, int> stored(int64_t run)
    {
        std::vector<std::vector<std::string>> rows;
        EXPECT_TRUE(m_library.select_rows("select keyword, count(*) from ciku where run_id = " +
                                              std::to_string(run) + " group by keyword",
                                          rows));
        std::map<std::string, int> counts;
        for (const auto& row : rows)
            counts[row.at(0)] = std::atoi(row.at(1).c_str());
        return counts;
    }

    // Each keyword of these domains (with their pages) once.
    static std::map<std::string, int> once_each(const std::map<std::string, int>& domain_pages)
    {
        std::map<std::string, int> counts;
        for (const auto& [domain, pages] : domain_pages)
            for (int p = 1; p <= pages; ++p)
                for (int r = 1; r <= 2; ++r)
                    counts[keyword_of(domain, p, r)] = 1;
        return counts;
    }

    // The attempts each domain of the run took.
    std::map<std::string, int> attempts(int64_t run)
    {
        std::vector<std::vector<std::string>> rows;
        EXPECT_TRUE(m_library.select_rows(
            "select domain, attempt from run_domains where run_id = " + std::to_string(run), rows));
        std::map<std::string, int> found;
        for (const auto& row : rows)
            found[row.at(0)] = std::atoi(row.at(1).c_str());
        return found;
    }

    std::filesystem::path m_dir;
    std::string m_uri;
    keyword_library m_library;
    int m_programs = 0;
};

std::string backend_name(const ::testing::TestParamInfo<backend>& info)
{
    return info.param == backend::sqlite ? "sqlite" : "postgresql";
}

// Three workers on one queue of twenty domains: each domain is collected by one of them, each
// page fetched once, each row stored once, and the run is done.
TEST_P(queue_cli, three_workers_collect_every_row_of_one_queue_once)
{
    std::map<std::string, int> domains;
    std::ofstream list(m_dir / "domains.txt");
    for (int i = 1; i <= 20; ++i) {
        const std::string domain = "d" + std::to_string(i) + ".com";
        domains[domain] = 1 + i % 2;
        serve_domain(domain, domains[domain]);
        // The last one is typed instead.
        if (i < 20)
            list << domain << "\r\n";
    }
    list.close();
    const int64_t run = queue_add({"--import", (m_dir / "domains.txt").string(), "d20.com"});
    EXPECT_EQ(queue_status(run),
              status_heading + "\n" + std::to_string(run) + "\t晴岚\t排队中\t20\t0\t0\t0\t0\t0\n");

    std::vector<cli_program> workers;
    for (int w = 0; w < 3; ++w)
        workers.push_back(start({"worker", "--lease", "30"}));
    std::map<std::string, int> collected_by;
    for (cli_program& worker : workers) {
        ASSERT_EQ(worker.wait(), 0) << worker.err();
        const auto lines = lines_of(worker.out());
        if (lines.empty())
            continue;
        EXPECT_EQ(lines.front(), worker_heading);
        for (size_t i = 1; i < lines.size(); ++i) {
            const std::string domain = lines[i].substr(lines[i].find("\t晴岚\t") + 8);
            const std::string name = domain.substr(0, domain.find('\t'));
            EXPECT_EQ(lines[i], std::to_string(run) + "\t晴岚\t" + name + "\t完成\t" +
                                    std::to_string(2 * domains[name]));
            ++collected_by[name];
        }
    }

    EXPECT_EQ(collected_by.size(), domains.size());
    for (const auto& [domain, workers_of_it] : collected_by)
        EXPECT_EQ(workers_of_it, 1) << domain;
    std::map<std::string, int> fetched;
    for (const auto& request : server().requests())
        if (request.target.starts_with("/baidu/"))
            ++fetched[request.target];
    for (const auto& [target, times] : fetched)
        // The count page is result page 1, fetched a second time for its rows.
        EXPECT_EQ(times, target.ends_with("/1/position/") ? 2 : 1) << target;
    EXPECT_EQ(stored(run), once_each(domains));
    for (const auto& [domain, attempt] : attempts(run))
        EXPECT_EQ(attempt, 1) << domain;
    EXPECT_EQ(queue_status(run),
              status_heading + "\n" + std::to_string(run) + "\t晴岚\t完成\t0\t0\t20\t0\t0\t60\n");
}

// A worker killed in the middle of a domain keeps it only while its lease lasts: another worker
// passes it over meanwhile, then claims it again, its rows of the lost attempt removed.
TEST_P(queue_cli, a_killed_workers_domain_is_claimed_again_once_its_lease_runs_out)
{
    serve_domain("slow.com", 2);
    serve_domain("other.com", 1);
    request_latch page_two;
    server().on("/baidu/slow.com/2/position/", page_two.hang_and_tell());
    const int64_t run = queue_add({"slow.com", "other.com"});

    // Long enough for the next worker to start and pass the domain over, even on a busy
    // machine; short enough to wait for.
    cli_program killed = start({"worker", "--once", "--lease", "6"});
    ASSERT_TRUE(page_two.wait()) << killed.err();
    EXPECT_EQ(stored(run).size(), 2u) << "the first page's rows are in";
    killed.signal(SIGKILL);
    EXPECT_EQ(killed.wait(), 128 + SIGKILL);

    // The rest of the queue is taken; the killed worker's domain is not pending while its lease
    // lasts, so the worker ends without it.
    cli_program passing = start({"worker", "--lease", "2"});
    EXPECT_EQ(passing.wait(), 0) << passing.err();
    EXPECT_THAT(lines_of(passing.out()),
                ElementsAre(worker_heading, std::to_string(run) + "\t晴岚\tother.com\t完成\t2"));

    serve_domain("slow.com", 2);
    cli_program reclaiming = start({"worker", "--once", "--wait", "--lease", "2"});
    EXPECT_EQ(reclaiming.wait(), 0) << reclaiming.err();
    EXPECT_THAT(lines_of(reclaiming.out()),
                ElementsAre(worker_heading, std::to_string(run) + "\t晴岚\tslow.com\t完成\t4"));

    EXPECT_EQ(stored(run), once_each({{"slow.com", 2}, {"other.com", 1}}));
    EXPECT_EQ(attempts(run), (std::map<std::string, int>{{"slow.com", 2}, {"other.com", 1}}));
    EXPECT_EQ(queue_status(run),
              status_heading + "\n" + std::to_string(run) + "\t晴岚\t完成\t0\t0\t2\t0\t0\t6\n");
}

// Ctrl-C (and SIGTERM) ends a worker like a run, status 130, and gives its domain back at once:
// pending, without the rows it stored.
TEST_P(queue_cli, a_stopped_worker_gives_its_domain_back)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        server().reset();
        server().on_prefix("/link/", fixture_response::redirect("http://example.com/page.html"));
        serve_domain("slow.com", 2);
        request_latch page_two;
        server().on("/baidu/slow.com/2/position/", page_two.hang_and_tell());
        const int64_t run = queue_add({"slow.com"});

        cli_program stopped = start({"worker", "--lease", "120"});
        ASSERT_TRUE(page_two.wait()) << stopped.err();
        stopped.signal(signal);
        EXPECT_EQ(stopped.wait(), 130) << stopped.err();
        EXPECT_EQ(stopped.out(), "");
        EXPECT_TRUE(stored(run).empty());
        EXPECT_EQ(queue_status(run), status_heading + "\n" + std::to_string(run) +
                                         "\t晴岚\t进行中\t1\t0\t0\t0\t0\t0\n");

        serve_domain("slow.com", 2);
        cli_program next = start({"worker"});
        EXPECT_EQ(next.wait(), 0) << next.err();
        EXPECT_EQ(stored(run), once_each({{"slow.com", 2}}));
        EXPECT_EQ(attempts(run), (std::map<std::string, int>{{"slow.com", 2}}));
    }
}

// The commands' refusals: a usage error is status 2 with the usage text; a library that is not
// there, or a server that does not answer, is status 1 with why, and nothing is printed or queued.
TEST(queue_cli_refusals, usage_errors_and_a_library_that_cannot_be_used)
{
    const auto dir = std::filesystem::temp_directory_path() /
                     ("ciku_queue_refusals_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "home");
    auto run = [&](std::vector<std::string> arguments, const std::string& library = {}) {
        std::vector<std::string> environment{"CIKU_HOME=" + (dir / "home").string(),
                                             "LANG=C.UTF-8"};
        if (!library.empty())
            environment.push_back("CIKU_LIBRARY=" + library);
        arguments.insert(arguments.begin(), CIKU_CLI_BINARY);
        cli_program program(spawn_program(arguments, environment, dir / "out", dir / "err"),
                            dir / "out", dir / "err");
        const int status = program.wait();
        return std::make_tuple(status, program.out(), program.err());
    };

    const std::vector<std::vector<std::string>> usage_errors{
        {"queue", "add", "a.com"},                // no site
        {"queue", "add", "--site", "a"},          // nothing to queue
        {"queue", "add", "--site", "d", "a.com"}, // no such site
        {"queue", "status", "x1"},                // not a run number
        {"queue"},                                // no action
        {"worker", "--lease", "0"},               // a lease of nothing
        {"worker", "--lease", "ten"},
    };
    for (const auto& arguments : usage_errors) {
        const auto [status, out, err] = run(arguments);
        EXPECT_EQ(status, 2) << ::testing::PrintToString(arguments);
        EXPECT_EQ(out, "");
        EXPECT_THAT(err, ::testing::HasSubstr("usage: ciku-cli"));
    }

    const std::vector<std::vector<std::string>> commands{
        {"queue", "add", "--site", "a", "a.com"}, {"queue", "status"}, {"worker"}};
    for (const auto& arguments : commands) {
        const auto [status, out, err] = run(arguments);
        EXPECT_EQ(status, 1) << ::testing::PrintToString(arguments);
        EXPECT_EQ(out, "");
        EXPECT_THAT(err, ::testing::HasSubstr("cannot open the library"));
        EXPECT_FALSE(std::filesystem::exists(library_file(dir / "home")));

        const auto [down, down_out, down_err] =
            run(arguments, "postgresql:///ciku?host=" + (dir / "no-server").string());
        EXPECT_EQ(down, 1) << ::testing::PrintToString(arguments);
        EXPECT_EQ(down_out, "");
        EXPECT_THAT(down_err, ::testing::HasSubstr("cannot use the library server"));
    }

    ASSERT_TRUE(keyword_library::create(library_file(dir / "home")));
    const auto [missing, missing_out, missing_err] =
        run({"queue", "add", "--site", "a", "--import", (dir / "missing.txt").string(), "a.com"});
    EXPECT_EQ(missing, 1);
    EXPECT_THAT(missing_err, ::testing::HasSubstr("missing.txt"));
    std::ofstream(dir / "blank.txt") << "\r\n  \r\n";
    const auto [blank, blank_out, blank_err] =
        run({"queue", "add", "--site", "a", "--import", (dir / "blank.txt").string()});
    EXPECT_EQ(blank, 1);
    EXPECT_THAT(blank_err, ::testing::HasSubstr("no domain to queue"));
    const auto [listed, listed_out, listed_err] = run({"queue", "status"});
    EXPECT_EQ(listed, 0) << listed_err;
    EXPECT_EQ(listed_out, status_heading + "\n") << "nothing was queued";
    const auto [unknown, unknown_out, unknown_err] = run({"queue", "status", "7"});
    EXPECT_EQ(unknown, 1);
    EXPECT_THAT(unknown_err, ::testing::HasSubstr("no run 7"));
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(both, queue_cli, ::testing::Values(backend::sqlite, backend::postgresql),
                         backend_name);

} // namespace
} // namespace ciku::testing
