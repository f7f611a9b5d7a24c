// Workers sharing one queue: 1, 2 and 4 workers collect a queue of site C domains (two result
// pages each, with the site's pause after every page: 3 seconds, the middle of its 1 to 5,
// scaled down to 3 hundredths of a second) from the loopback fixture server, on the home's SQLite
// file and on a team library of a private PostgreSQL server. Each worker is a thread with a library
// connection of its own, as a worker process has. Reported: domains a second, and the ratio to one
// worker of the same library (the target: close to the number of workers, less the library's
// share).
//
//   build/bin/queue_bench                       # both libraries (PostgreSQL when installed)
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "collect/queue_worker.h"
#include "library/keyword_library.h"
#include "library/run_queue.h"
#include "net/web_client.h"
#include "tests/collect/site_pages.h"
#include "tests/support/fixture_server.h"
#include "tests/support/postgres_server.h"

namespace ciku
{
namespace
{

using testing::fixture_server;

constexpr int domain_count = 24;
constexpr int pages_per_domain = 2;
constexpr int rows_per_page = 5;
// A second of the sites' pauses lasts this long here.
constexpr std::chrono::milliseconds pause_second{10};

enum library_kind { sqlite = 0, postgresql = 1 };

// The sites' pauses at the middle of their range (so that every domain costs the same whichever
// worker takes it), each second lasting pause_second.
class scaled_pacer final : public pacer
{
public:
    int draw_seconds(int low, int high, bool) override { return (low + high) / 2; }
    void pace_delay(int64_t ms, std::stop_token stop) override
    {
        ciku::pace_delay(ms * pause_second.count() / 1000, std::move(stop));
    }
};

// Answers nothing and shows nothing: the worker's own answers are what count.
class quiet_view final : public run_view
{
public:
    std::string text(control_id) override { return {}; }
    bool ticked(control_id) override { return false; }
    void set_enabled(control_id, bool) override {}
    void set_caption(control_id, const std::string&) override {}
    void set_focus(control_id) override {}
    void clear_list(list_id, bool) override {}
    void add_column(list_id, const std::string&, int) override {}
    int append_row(list_id) override { return 0; }
    void set_row(list_id, int, const std::vector<std::string>&) override {}
    void append_rows(list_id, std::vector<std::vector<std::string>>) override {}
    void fit_columns(list_id) override {}
    void message(const std::string&, const std::string&) override {}
    void browse(const std::string&) override {}
    void report_reason(reason_code, const std::string&, const std::string&) override {}
    void report_progress(const run_progress&) override {}
};

std::string domain_name(int d)
{
    return "q" + std::to_string(d) + ".com";
}

// The fixture's pages, served once per program.
void serve_domains()
{
    static std::once_flag served;
    std::call_once(served, [] {
        auto& server = fixture_server::shared();
        server.on_prefix("/link/", testing::fixture_response::redirect("http://example.com/"));
        for (int d = 0; d < domain_count; ++d)
            for (int p = 1; p <= pages_per_domain; ++p) {
                std::vector<testing::site_row> rows;
                for (int r = 0; r < rows_per_page; ++r) {
                    const std::string key =
                        domain_name(d) + "-" + std::to_string(p) + "-" + std::to_string(r);
                    rows.push_back({key, "1", "10", "", "", "5", "/link/" + key, "t"});
                }
                // Site C counts 20 rows a page: the count makes pages_per_domain pages.
                server.on("/baidu/" + domain_name(d) + "/1/" + std::to_string(p) + "/",
                          testing::fixture_response::ok(testing::site_c_page(
                              std::to_string((pages_per_domain - 1) * 20 + 1), rows)));
            }
    });
}

// Where the library of each kind is, made once: the folder of the SQLite file, or the URI.
struct library_place {
    std::filesystem::path folder;
    std::string uri;
    std::string error; // why the library cannot be used
    ~library_place()
    {
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }
};

library_place& place_of(library_kind kind)
{
    static std::map<library_kind, library_place> places;
    auto [it, made] = places.try_emplace(kind);
    if (!made)
        return it->second;
    library_place& place = it->second;
    if (kind == sqlite) {
        place.folder = std::filesystem::temp_directory_path() /
                       ("ciku_queue_bench_" + std::to_string(::getpid()));
        std::filesystem::remove_all(place.folder);
        std::filesystem::create_directories(place.folder);
        if (!keyword_library::create(library_file(place.folder)))
            place.error = "cannot make the library file";
    } else {
        auto& server = testing::postgres_server::shared();
        if (!server.running()) {
            place.error = server.error();
            return place;
        }
        place.uri = server.fresh_database();
        std::string error;
        if (place.uri.empty() || !keyword_library::create_on_server(place.uri, error))
            place.error = "cannot make the library on the server: " + error;
    }
    return place;
}

bool open_place(keyword_library& library, const library_place& place)
{
    return place.uri.empty() ? library.open(library_file(place.folder))
                             : library.open_server(place.uri);
}

void workers_on_one_queue(benchmark::State& state)
{
    const auto kind = static_cast<library_kind>(state.range(0));
    const int workers = static_cast<int>(state.range(1));
    serve_domains();
    library_place& place = place_of(kind);
    if (!place.error.empty()) {
        state.SkipWithError(place.error.c_str());
        return;
    }
    keyword_library library;
    if (!open_place(library, place)) {
        state.SkipWithError("cannot open the library");
        return;
    }
    site_hosts hosts;
    hosts.site_c = fixture_server::shared().host();
    std::vector<std::string> domains;
    for (int d = 0; d < domain_count; ++d)
        domains.push_back(domain_name(d));

    int64_t collected = 0;
    double seconds = 0;
    for (auto _ : state) {
        queue_run(library, "c", domains, "2024-05-06 07:08:09");
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        std::mutex mutex;
        for (int w = 0; w < workers; ++w)
            threads.emplace_back([&, w] {
                keyword_library own;
                if (!open_place(own, place))
                    return;
                queue_worker_setup setup;
                setup.library = &own;
                setup.home = place.folder;
                setup.hosts = hosts;
                setup.worker = "bench-" + std::to_string(w);
                setup.make_pacer = [] { return std::make_unique<scaled_pacer>(); };
                setup.make_view = [](run_guard&) { return std::make_unique<quiet_view>(); };
                setup.on_domain = [&](const worked_domain&) {
                    std::lock_guard lock(mutex);
                    ++collected;
                };
                std::string why;
                run_queue_worker(setup, {}, why);
            });
        for (auto& thread : threads)
            thread.join();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        seconds += took.count();
    }
    if (collected != domain_count * static_cast<int64_t>(state.iterations()))
        state.SkipWithError("the workers did not collect every domain once");

    const double rate = seconds > 0 ? static_cast<double>(collected) / seconds : 0;
    state.counters["domains_per_s"] = rate;
    // The ratio to one worker of the same library, from the 1-worker case, which runs first.
    static std::map<library_kind, double> one_worker_rate;
    if (workers == 1)
        one_worker_rate[kind] = rate;
    if (one_worker_rate[kind] > 0)
        state.counters["vs_one_worker"] = rate / one_worker_rate[kind];
}

void worker_counts(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"postgresql", "workers"});
    for (int kind : {sqlite, postgresql})
        for (int workers : {1, 2, 4})
            bench->Args({kind, workers});
}

BENCHMARK(workers_on_one_queue)
    ->Apply(worker_counts)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace ciku

int main(int argc, char** argv)
{
    ciku::web_global_init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
