// Runs compared in a library of 1,000,000 rows: the diff of two runs of 10,000 rows each and
// the gap of five domains. The library is generated once, before the first benchmark: 50
// domains, two finished site A runs each, 10,000 rows a run, with keywords that partly overlap
// between runs and domains.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "history/run_history.h"
#include "library/keyword_library.h"
#include "tests/library/temp_folder.h"

namespace ciku
{
namespace
{

// Together these make 50 × 2 × 10,000 = 1,000,000 rows in ciku.
constexpr int domain_count = 50;
constexpr int runs_per_domain = 2;
constexpr int rows_per_run = 10'000;

std::string domain_name(int d)
{
    return "www.domain" + std::to_string(d) + ".com";
}

bool exec(sqlite3* db, const std::string& sql)
{
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The generated library, opened.
class million_rows
{
public:
    // The constructor fills the file that keyword_library::create made through a raw SQLite
    // handle. It closes that handle and only then opens the file through library.
    million_rows()
    {
        const auto file = library_file(m_home.path());
        if (!keyword_library::create(file))
            return;
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        // All million inserts and the bookkeeping rows share this one transaction, committed once
        // below. Without it SQLite would commit each insert on its own.
        exec(db, "begin");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
                           "insert into ciku(keyword, paiming, sousuoliang, pc, mobile, shoulu, "
                           "trueurl, title, gettime, domain, site, run_id) "
                           "values(?, ?, ?, 10, 5, 1000, ?, 'title', '2026-12-12 10:00:00', ?, "
                           "'a', ?)",
                           -1, &insert, nullptr);
        // Run ids are counted across domains, so domain d gets ids 2d + 1 and 2d + 2. For example,
        // domain 7 holds runs 15 and 16.
        int run = 0;
        for (int d = 0; d < domain_count; ++d) {
            const std::string domain = domain_name(d);
            for (int r = 0; r < runs_per_domain; ++r) {
                ++run;
                // The started and ended texts embed r, so a domain's second run sorts after its
                // first.
                exec(db, "insert into runs(id, site, started, ended, state) values(" +
                             std::to_string(run) + ", 'a', '2026-12-1" + std::to_string(r) +
                             " 10:00:00', '2026-12-1" + std::to_string(r) + " 11:00:00', 'done')");
                exec(db, "insert into run_domains(run_id, position, domain, state, rows, pages, "
                         "attempt) values(" +
                             std::to_string(run) + ", 1, '" + domain + "', 'done', " +
                             std::to_string(rows_per_run) + ", 400, 1)");
                for (int i = 0; i < rows_per_run; ++i) {
                    // Each run drops a tenth of the keywords and finds as many new ones; the
                    // domains share most of their keywords.
                    const std::string keyword = "keyword " + std::to_string(i + r * 1000 + d * 10);
                    const std::string link = "http://" + domain + "/" + std::to_string(i);
                    // SQLITE_TRANSIENT has SQLite copy the text, because keyword and link are
                    // destroyed at the end of each pass.
                    sqlite3_bind_text(insert, 1, keyword.c_str(), -1, SQLITE_TRANSIENT);
                    // Ranks fall in 1 to 100, and a kept keyword moves 3 places. For example,
                    // keyword 1070 of domain 7 is at i = 1000 in run 0 (rank 1) and at i = 0 in
                    // run 1 (rank 4).
                    sqlite3_bind_int(insert, 2, (i * 7 + r * 3) % 100 + 1);
                    sqlite3_bind_int(insert, 3, (i * 13) % 5000);
                    sqlite3_bind_text(insert, 4, link.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_text(insert, 5, domain.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_int(insert, 6, run);
                    sqlite3_step(insert);
                    sqlite3_reset(insert);
                }
            }
        }
        sqlite3_finalize(insert);
        exec(db, "commit");
        sqlite3_close(db);
        library.open(file);
    }

    // Declared before library, so the folder exists when the constructor asks for its path and is
    // destroyed after library.
    testing::temp_folder m_home;
    keyword_library library;
};

million_rows& shared_library()
{
    // Built on the first call, which each benchmark makes before its timed loop. Generation
    // therefore happens once per program and is never timed.
    static million_rows rows;
    return rows;
}

void diff_of_two_runs(benchmark::State& state)
{
    keyword_library& library = shared_library().library;
    size_t rows = 0;
    for (auto _ : state) {
        // The lookup runs in every iteration, so finding the two runs is part of the timed work.
        const auto runs = runs_to_compare(library, domain_name(7), std::nullopt, {}, {});
        if (!runs) {
            state.SkipWithError("no runs to compare");
            return;
        }
        rows =
            diff_table(diff_runs(library, domain_name(7), runs->first, runs->second)).rows.size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(diff_of_two_runs)->Unit(benchmark::kMillisecond);

void gap_of_five_domains(benchmark::State& state)
{
    keyword_library& library = shared_library().library;
    size_t rows = 0;
    for (auto _ : state) {
        // These domains are 8 apart, so their keyword ranges start 80 apart (30 for domain 3, 350
        // for domain 35). Most keywords are shared by all five.
        rows = keyword_gap(library, {domain_name(3), domain_name(11), domain_name(19),
                                     domain_name(27), domain_name(35)})
                   .rows.size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(gap_of_five_domains)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace ciku

BENCHMARK_MAIN();
