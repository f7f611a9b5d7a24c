// The keyword library's speed: rows stored one transaction each, as statement texts and as the
// collectors store them (prepared, values bound), a filter over a million rows into a list, and big
// exports.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/million_library.h"
#include "library/keyword_library.h"
#include "library/list_export.h"
#include "run/run_view.h"
#include "tests/library/temp_folder.h"
#include "text/charset.h"

namespace ciku
{
namespace
{

// A list view that keeps nothing but the number of rows it was given.
class counting_view final : public run_view
{
public:
    // Counts rows handed over one at a time or in batches; clear_list sets it back to zero.
    size_t rows = 0;
    // The other members answer empty or false and draw nothing, so a timed run spends nothing on
    // showing rows.
    std::string text(control_id) override { return {}; }
    bool ticked(control_id) override { return false; }
    void set_enabled(control_id, bool) override {}
    void set_caption(control_id, const std::string&) override {}
    void set_focus(control_id) override {}
    void clear_list(list_id, bool) override { rows = 0; }
    void add_column(list_id, const std::string&, int) override {}
    // Returns the index before counting, so the first row gets 0.
    int append_row(list_id) override { return static_cast<int>(rows++); }
    void set_row(list_id, int, const std::vector<std::string>&) override {}
    void append_rows(list_id, std::vector<std::vector<std::string>> batch) override
    {
        rows += batch.size();
    }
    void fit_columns(list_id) override {}
    void message(const std::string&, const std::string&) override {}
    void browse(const std::string&) override {}
    void report_reason(reason_code, const std::string&, const std::string&) override {}
    void report_progress(const run_progress&) override {}
};

// Each i gives its own keyword and link, while rank cycles through 1 to 50; for example, i = 120
// gives rank 21.
rank_word_row typical_row(int i)
{
    rank_word_row row;
    row.keyword = CIKU_GBK("手机壳定制") + std::to_string(i);
    row.rank = std::to_string(i % 50 + 1);
    row.search_volume = "1380";
    row.pc_volume = "900";
    row.mobile_volume = "480";
    row.indexed_pages = "125000";
    row.real_link = "http://www.example.com/product/" + std::to_string(i) + ".html";
    row.title = CIKU_GBK("手机壳定制_个性手机壳批发_厂家直销价格优惠-示例网站");
    row.collected_at = "2024-05-06 07:08:09";
    return row;
}

void single_row_inserts(benchmark::State& state)
{
    testing::temp_folder home;
    const auto file = library_file(home.path());
    keyword_library::create(file);
    keyword_library library;
    library.open(file);
    constexpr int rows = 10000;
    std::vector<std::string> statements;
    // The statement texts are built before timing, so only run_sql is timed.
    for (int i = 0; i < rows; ++i)
        statements.push_back(insert_with_device_volumes(typical_row(i)));
    // Every iteration stores the same 10,000 rows again in the same library, which is never
    // emptied between iterations.
    for (auto _ : state)
        for (const auto& statement : statements)
            if (!library.run_sql(statement))
                state.SkipWithError("a row was not stored");
    // Items per second then means rows stored per second; 5 iterations count 50,000 items.
    state.SetItemsProcessed(state.iterations() * rows);
}
// Measured in wall-clock time, so time spent waiting on the file counts as well as CPU time.
BENCHMARK(single_row_inserts)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The same rows as a run stores them: through the prepared statement, the values bound.
void single_row_stores(benchmark::State& state)
{
    testing::temp_folder home;
    const auto file = library_file(home.path());
    keyword_library::create(file);
    keyword_library library;
    library.open(file);
    constexpr int rows = 10000;
    std::vector<rank_word_row> typical_rows;
    for (int i = 0; i < rows; ++i)
        typical_rows.push_back(typical_row(i));
    // One origin is shared by every row and passed by pointer to each store_row.
    const row_origin origin{"www.example.com", "a", 1};
    for (auto _ : state)
        for (const auto& row : typical_rows)
            if (!library.store_row(row, row_form::with_device_volumes, &origin))
                state.SkipWithError("a row was not stored");
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(single_row_stores)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// A library of a million rows whose keyword contains 手机 in one row of a hundred.
class million_rows
{
public:
    // A single recursive statement counts i from 0 to 999,999 inside SQLite and inserts one row
    // per value. Each i divisible by 100 (0, 100, ..., 999,900) gets the first keyword text, so
    // 10,000 rows carry the filter text.
    million_rows()
    {
        const auto file = library_file(m_home.path());
        keyword_library::create(file);
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        sqlite3_exec(db,
                     "with recursive n(i) as (select 0 union all select i + 1 from n where i + 1 < "
                     "1000000) insert into ciku(keyword, paiming, sousuoliang, pc, mobile, shoulu, "
                     "trueurl, title, gettime) select case when i % 100 = 0 then '手机壳' || i "
                     "else '女装连衣裙' || i end, i % 50 + 1, 1380, 900, 480, 125000, "
                     "'http://www.example.com/product/' || i || '.html', "
                     "'连衣裙_夏季新款女装_品牌折扣价格优惠-示例网站', '2024-05-06 07:08:09' "
                     "from n",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
        // Opened through keyword_library only after the raw handle is closed.
        m_library.open(file);
    }
    keyword_library& library() { return m_library; }

private:
    testing::temp_folder m_home;
    keyword_library m_library;
};

void filter_a_million_rows(benchmark::State& state)
{
    // Static, so the million rows are made once, on the first call and before the timed loop, and
    // kept for all 10 iterations.
    static million_rows data;
    const std::string query = filter_query(CIKU_GBK("手机"));
    size_t found = 0;
    for (auto _ : state) {
        // A fresh view per iteration starts its count at zero.
        counting_view view;
        query_to_list(data.library(), query, view, list_id::library);
        found = view.rows;
    }
    state.counters["rows_found"] = static_cast<double>(found);
    // 10,000 is the one row in a hundred that the constructor gave the filter text.
    if (found != 10000)
        state.SkipWithError("the filter did not find the 1% of rows");
}
BENCHMARK(filter_a_million_rows)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// The reading side of the window's filter alone: every row of the generated million-row
// library read, converted and handed over in batches to a view that only counts them.
// CIKU_BENCH_HOME names a folder whose data.mdb make_library has made already.
void read_every_row_of_a_million(benchmark::State& state)
{
    // These statics are built once on the first call, and the lambda runs a single time, so the
    // library is generated or opened only once.
    static testing::temp_folder folder;
    static keyword_library library;
    static const bool opened = [] {
        std::filesystem::path home = folder.path();
        // A set CIKU_BENCH_HOME replaces the temporary folder and skips generation; library_file
        // then finds the file inside it.
        if (const char* given = std::getenv("CIKU_BENCH_HOME"))
            home = given;
        else if (!bench::make_library(library_file(home), 1'000'000))
            return false;
        return library.open(library_file(home));
    }();
    if (!opened) {
        state.SkipWithError("no generated library");
        return;
    }
    // every_row_filter is UTF-8, so it goes through utf8_to_gbk_text before the query is built.
    const std::string query = filter_query(utf8_to_gbk_text(bench::every_row_filter));
    size_t found = 0;
    for (auto _ : state) {
        counting_view view;
        query_to_list(library, query, view, list_id::library);
        found = view.rows;
    }
    state.counters["rows_found"] = static_cast<double>(found);
}
BENCHMARK(read_every_row_of_a_million)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

list_snapshot full_xls_list()
{
    // Ten headings; every row below gives ten cells in the same order.
    list_snapshot list;
    list.headings = {CIKU_GBK("序号"),    CIKU_GBK("关键词"),   CIKU_GBK("排名"),
                     CIKU_GBK("搜索量"),  CIKU_GBK("PC端"),     CIKU_GBK("移动端"),
                     CIKU_GBK("收录量"),  CIKU_GBK("真实链接"), CIKU_GBK("网页标题"),
                     CIKU_GBK("采集时间")};
    for (int i = 0; i < 65535; ++i) {
        const rank_word_row r = typical_row(i);
        // The first cell is the 1-based row number, so the last row shows 65535.
        list.rows.push_back({std::to_string(i + 1), r.keyword, r.rank, r.search_volume, r.pc_volume,
                             r.mobile_volume, r.indexed_pages, r.real_link, r.title,
                             r.collected_at});
    }
    return list;
}

void export_65535_rows(benchmark::State& state, export_type type, const char* name)
{
    // The three captures call this same function, so they share one static list. It is built on
    // the first call, outside timing.
    static const list_snapshot list = full_xls_list();
    // Every iteration writes to the same path in this folder.
    testing::temp_folder folder;
    for (auto _ : state)
        if (!export_list(list, folder.path() / name, type).ok)
            state.SkipWithError("the export failed");
    // Reports the size of the file the last iteration left.
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(folder.path() / name));
}
// Registered as export_65535_rows/xls; the captured type and file name become the last two
// arguments.
BENCHMARK_CAPTURE(export_65535_rows, xls, export_type::xls, "list.xls")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(export_65535_rows, xlsx, export_type::xlsx, "list.xlsx")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(export_65535_rows, csv, export_type::csv, "list.csv")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace
} // namespace ciku

BENCHMARK_MAIN();
