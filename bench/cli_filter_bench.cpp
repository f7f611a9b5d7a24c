// ciku-cli on a generated 1,000,000-row library: `library filter` printing every row to
// /dev/null against the sqlite3 shell running the same query, and the peak memory of the filter
// with and without --xls (the worksheet written from the rows as they stream). Each figure is
// one child process: its wall time, its CPU time and its peak resident size.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/million_library.h"
#include "library/keyword_library.h"
#include "tests/library/temp_folder.h"
#include "text/charset.h"

extern char** environ;

namespace ciku
{
namespace
{

const std::filesystem::path& library_home()
{
    static testing::temp_folder folder;
    static const std::filesystem::path home = [] {
        if (const char* given = std::getenv("CIKU_BENCH_HOME"))
            return std::filesystem::path(given);
        bench::make_library(library_file(folder.path()), 1'000'000);
        return folder.path();
    }();
    return home;
}

std::filesystem::path program(const char* name)
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

struct child_figures {
    bool ok = false;
    double wall_s = 0, cpu_s = 0, peak_mb = 0;
};

// Runs arguments with standard output to /dev/null and CIKU_HOME set to the library's home.
child_figures run_child(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = {"CIKU_HOME=" + library_home().string()};
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("CIKU_HOME=", 0) != 0)
            environment.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    child_figures figures;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        figures.wall_s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        figures.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        figures.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
        figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    return figures;
}

void report(benchmark::State& state, const child_figures& figures)
{
    if (!figures.ok)
        state.SkipWithError("the child failed");
    state.SetIterationTime(figures.wall_s);
    state.counters["cpu_s"] = figures.cpu_s;
    state.counters["peak_mb"] = figures.peak_mb;
}

void sqlite3_shell_query(benchmark::State& state)
{
    const std::string query = gbk_to_utf8(filter_query(utf8_to_gbk_text(bench::every_row_filter)));
    for (auto _ : state)
        report(state, run_child({"/usr/bin/sqlite3", "-tabs", library_file(library_home()).string(),
                                 query}));
}
BENCHMARK(sqlite3_shell_query)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void cli_library_filter(benchmark::State& state)
{
    for (auto _ : state)
        report(state, run_child({program("ciku-cli").string(), "library", "filter",
                                 bench::every_row_filter}));
}
BENCHMARK(cli_library_filter)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void cli_library_filter_to_a_worksheet(benchmark::State& state, const char* name)
{
    testing::temp_folder out;
    for (auto _ : state)
        report(state, run_child({program("ciku-cli").string(), "library", "filter", "--xls",
                                 (out.path() / name).string(), bench::every_row_filter}));
}
BENCHMARK_CAPTURE(cli_library_filter_to_a_worksheet, xlsx, "list.xlsx")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK_CAPTURE(cli_library_filter_to_a_worksheet, csv, "list.csv")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

// An .xls cannot hold a million rows: refused before any row is read.
void cli_library_filter_refused_xls(benchmark::State& state)
{
    testing::temp_folder out;
    for (auto _ : state) {
        child_figures figures =
            run_child({program("ciku-cli").string(), "library", "filter", "--xls",
                       (out.path() / "list.xls").string(), bench::every_row_filter});
        figures.ok = !figures.ok; // the refusal is the expected outcome
        report(state, figures);
    }
}
BENCHMARK(cli_library_filter_refused_xls)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

} // namespace
} // namespace ciku

BENCHMARK_MAIN();
