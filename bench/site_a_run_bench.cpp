// A site A run of 10 domains x 4 pages x 25 rows, one redirect lookup per row, with the store
// on and off,
// against the loopback fixture server; and, for comparison, one curl process making the same
// requests in the same order.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

#include "collect/rank_word_run.h"
#include "library/keyword_library.h"
#include "net/web_client.h"
#include "tests/collect/site_pages.h"
#include "tests/support/fixture_server.h"

namespace ciku
{
namespace
{

using testing::fixture_response;
using testing::fixture_server;

// 10 × 4 × 25 gives 1000 rows per run, the figure both benchmarks use for rows_per_second.
constexpr int domain_count = 10;
constexpr int pages_per_domain = 4;
constexpr int rows_per_page = 25;

// Answers the run's reads and drops its writes, so that the run itself is what is measured.
class quiet_view final : public run_view
{
public:
    std::string text(control_id box) override
    {
        // Only the domain box reads as "d0.com"; every other box reads as empty.
        return box == control_id::domain_box ? "d0.com" : std::string();
    }
    // store sets whether ticked reports the store box as ticked. site_a_run passes state.range(0)
    // != 0, so the argument 1 turns storing on.
    explicit quiet_view(bool store) : m_store(store) {}
    bool ticked(control_id box) override { return m_store && box == control_id::store_box; }
    void set_enabled(control_id, bool) override {}
    void set_caption(control_id, const std::string&) override {}
    void set_focus(control_id) override {}
    void clear_list(list_id, bool) override {}
    void add_column(list_id, const std::string&, int) override {}
    // Indices count up from 0, so the run gets a distinct row number for each row even though the
    // row contents are dropped.
    int append_row(list_id) override { return m_rows++; }
    void set_row(list_id, int, const std::vector<std::string>&) override {}
    void append_rows(list_id, std::vector<std::vector<std::string>>) override {}
    void fit_columns(list_id) override {}
    void message(const std::string&, const std::string&) override {}
    void browse(const std::string&) override {}
    void report_reason(reason_code, const std::string&, const std::string&) override {}
    void report_progress(const run_progress&) override {}

private:
    bool m_store;
    int m_rows = 0;
};

std::string domain(int d)
{
    // domain(3) is "d3.com".
    return "d" + std::to_string(d) + ".com";
}

std::string page_target(int d, int p)
{
    // page_target(3, 2) is "/baidu/d3.com/2/position/".
    return "/baidu/" + domain(d) + "/" + std::to_string(p) + "/position/";
}

std::string link_target(int d, int p, int r)
{
    // link_target(3, 2, 7) is "/link/3/2/7"; every such path is answered by the single prefix
    // route in serve_site.
    return "/link/" + std::to_string(d) + "/" + std::to_string(p) + "/" + std::to_string(r);
}

struct request_step {
    std::string target;
    // Read only by curl_same_requests, which adds http1.0 to that request's block of its config.
    bool http10; // the result pages go out as plain HTTP/1.0 requests
};

// The routes of the whole run; the requests in the run's order.
std::vector<request_step> serve_site(fixture_server& server)
{
    // Per domain the order is page 1 once as the count page, then each of the 4 pages followed by
    // its 25 link lookups: 1 + 4 × 26 = 105 requests, 1050 in all.
    std::vector<request_step> order;
    // Every /link/ path redirects to the same article, so one route serves all 1000 lookups.
    server.on_prefix("/link/", fixture_response::redirect(server.url("/real/article.html")));
    for (int d = 0; d < domain_count; ++d) {
        order.push_back({page_target(d, 1), false}); // the count page
        for (int p = 1; p <= pages_per_domain; ++p) {
            std::vector<testing::site_row> rows;
            for (int r = 0; r < rows_per_page; ++r)
                rows.push_back({"关键词" + std::to_string(r), std::to_string(r + 1), "1200", "800",
                                "400", "5000", link_target(d, p, r),
                                "<span style=\"color:#090\">网站</span>优化教程"});
            // Each page numbers its rows from (p - 1) × 25 + 1, so page 3 starts at 51, and every
            // page states a total of 100 rows.
            server.on(page_target(d, p),
                      testing::site_a_response(
                          testing::site_a_page(std::to_string(pages_per_domain * rows_per_page),
                                               rows, (p - 1) * rows_per_page + 1),
                          "text/html; charset=utf-8"));
            order.push_back({page_target(d, p), true});
            for (int r = 0; r < rows_per_page; ++r)
                order.push_back({link_target(d, p, r), false});
        }
    }
    // site_a_run ignores the order and keeps only the routes; curl_same_requests replays it.
    return order;
}

struct bench_home {
    bench_home()
    {
        // Any folder left by an earlier run is removed first, so each run starts from a newly
        // created empty library; the destructor removes the folder again.
        path = std::filesystem::temp_directory_path() / "ciku_site_a_run_bench";
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        keyword_library::create(library_file(path));
    }
    ~bench_home() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

void site_a_run(benchmark::State& state)
{
    auto& server = fixture_server::shared();
    // The server is shared between benchmarks, so its routes are reset before serve_site installs
    // this run's routes.
    server.reset();
    serve_site(server);
    bench_home home;
    // The library stays open across all iterations, so the stored counter counts what every
    // iteration left in it together.
    keyword_library library;
    if (!library.open(library_file(home.path))) {
        state.SkipWithError("no library");
        return;
    }
    site_hosts hosts;
    // Only the site A host is pointed at the fixture server.
    hosts.site_a = server.host();

    for (auto _ : state) {
        // Each iteration builds a new domain list, view, guard, client and pacer; only the library
        // and the server carry over from one iteration to the next.
        domain_list domains;
        for (int d = 0; d < domain_count; ++d)
            domains.append(domain(d));
        quiet_view view(state.range(0) != 0);
        run_guard guard;
        web_client web(guard.token());
        system_pacer pace;
        run_context context{view, web, &library, domains, guard, pace, home.path, hosts};
        collect_site_a(context);
    }
    // kIsRate divides 1000 × iterations by the elapsed time, giving rows per second.
    const double rows = domain_count * pages_per_domain * rows_per_page;
    state.counters["rows_per_second"] = benchmark::Counter(
        rows * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["stored"] = static_cast<double>(library.count_library_rows());
}
// Argument: 1 with the store on (one committed transaction per row), 0 with it off.
BENCHMARK(site_a_run)
    ->ArgName("store")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

// One curl process, the same requests in the same order (the result pages as HTTP/1.0),
// bodies discarded, connections kept alive where the protocol allows.
void curl_same_requests(benchmark::State& state)
{
    // A missing curl makes the shell return nonzero, and the benchmark is skipped.
    if (std::system("curl --version > /dev/null 2>&1") != 0) {
        state.SkipWithError("no curl");
        return;
    }
    auto& server = fixture_server::shared();
    server.reset();
    const std::vector<request_step> order = serve_site(server);
    const auto config = std::filesystem::temp_directory_path() / "ciku_site_a_curl.cfg";
    {
        std::ofstream out(config);
        bool first = true;
        for (const request_step& step : order) {
            // std::exchange returns the old value, which is true only for the first step, so
            // "next" separates each later request's block from the one before it, and one curl
            // process makes every request in turn.
            if (!std::exchange(first, false))
                out << "next\n";
            out << "silent\nurl = \"" << server.url(step.target) << "\"\noutput = \"/dev/null\"\n";
            if (step.http10)
                out << "http1.0\n";
        }
    }
    const std::string command = "curl -K " + config.string();
    for (auto _ : state) {
        // A failing curl marks the benchmark with an error, but the loop still runs the remaining
        // iterations.
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("curl failed");
    }
    const double rows = domain_count * pages_per_domain * rows_per_page;
    state.counters["rows_per_second"] = benchmark::Counter(
        rows * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    std::filesystem::remove(config);
}
BENCHMARK(curl_same_requests)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

} // namespace
} // namespace ciku

int main(int argc, char** argv)
{
    // Called before any benchmark runs, so the global state is ready before the first web_client
    // is constructed.
    ciku::web_global_init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
