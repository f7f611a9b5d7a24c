// The window at a million rows: a filter of a generated 1,000,000-row library into the list
// (first rows, all rows with 筛选 enabled again, the resident memory after it and after the list
// is cleared), the export of that list (the memory it adds, and the longest time the window
// went without handling its events meanwhile), and how soon the process ends once the window
// is closed, with and without a run waiting on the network.
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise. The close figures come
// from a child process (this program run with --close-child), because what they measure is the
// end of a process.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/list_view.h"
#include "app/main_window.h"
#include "app/tab_control.h"
#include "app/window_dialogs.h"
#include "bench/million_library.h"
#include "net/web_client.h"
#include "tests/library/temp_folder.h"

extern char** environ;

namespace ciku
{
namespace
{

constexpr int64_t million = 1'000'000;

// A field of /proc/self/status in megabytes (VmRSS, VmHWM).
double status_mb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::strtod(line.c_str() + prefix.size(), nullptr) / 1024.0;
    return 0;
}

// Starts a new peak (VmHWM) at the present resident size.
void reset_peak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double monotonic_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Saves to the file given, and counts the messages.
class bench_dialogs final : public window_dialogs
{
public:
    explicit bench_dialogs(QString* file, int* messages) : m_file(file), m_messages(messages) {}
    QString choose_file(const file_request&) override { return *m_file; }
    void message(const QString&, const QString&) override { ++*m_messages; }
    bool open_url(const QUrl&) override { return true; }

private:
    QString* m_file;
    int* m_messages;
};

// The generated library, made once for all the benchmarks of this program; CIKU_BENCH_HOME
// names a folder whose data.mdb make_library has made already (it takes a while).
const std::filesystem::path& library_home()
{
    static testing::temp_folder folder;
    static const std::filesystem::path home = [] {
        if (const char* given = std::getenv("CIKU_BENCH_HOME"))
            return std::filesystem::path(given);
        if (!bench::make_library(library_file(folder.path()), million))
            std::fprintf(stderr, "window_bench: cannot make the library in %s\n",
                         folder.path().c_str());
        return folder.path();
    }();
    return home;
}

// Handles the window's events until done; everything it waits for arrives as an event, and a
// timer wakes the loop now and then in case.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 120'000)
{
    QElapsedTimer timer;
    timer.start();
    QTimer wake;
    wake.start(20);
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// CPU seconds this process has used, every thread.
double cpu_seconds()
{
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

struct window_on_library {
    QString export_file;
    int messages = 0;
    std::unique_ptr<main_window> window;

    window_on_library()
    {
        window_setup setup;
        setup.home = library_home();
        setup.hosts.site_a = setup.hosts.site_a_whois = setup.hosts.site_b = setup.hosts.site_c =
            setup.hosts.baidu = "127.0.0.1:9";
        setup.dialogs = std::make_unique<bench_dialogs>(&export_file, &messages);
        window = std::make_unique<main_window>(std::move(setup));
        window->show();
        window->tabs()->set_current_index(2);
        QCoreApplication::processEvents();
    }

    list_model& list() { return *window->list(list_id::library)->model(); }
    QPushButton* filter_button()
    {
        if (!m_filter_button)
            m_filter_button = window->findChild<QPushButton*>(QStringLiteral("按钮_筛选"));
        return m_filter_button;
    }
    QPushButton* m_filter_button = nullptr;

    double cpu = 0; // CPU seconds of the last filter, every thread

    // Filters; the seconds until the first rows show and until 筛选 is enabled again.
    std::pair<double, double> filter(const char* utf8_text)
    {
        const double cpu_before = cpu_seconds();
        window->findChild<QLineEdit*>(QStringLiteral("编辑框_筛选关键词"))
            ->setText(QString::fromUtf8(utf8_text));
        int finished = 0;
        auto connection = QObject::connect(window.get(), &main_window::filter_finished,
                                           [&finished] { ++finished; });
        QElapsedTimer timer;
        timer.start();
        filter_button()->click();
        double first = -1;
        // Done when the filter's worker has finished and 筛选 is enabled.
        wait_until([&] {
            if (first < 0 && list().rowCount() > 0)
                first = static_cast<double>(timer.nsecsElapsed()) / 1e9;
            return finished > 0 && filter_button()->isEnabled();
        });
        QObject::disconnect(connection);
        const double all = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        cpu = cpu_seconds() - cpu_before;
        return {first < 0 ? all : first, all};
    }
};

void filter_a_million_rows_into_the_window(benchmark::State& state)
{
    library_home();
    window_on_library w;
    std::pair<double, double> times;
    double rss = 0, rss_cleared = 0, cpu = 0;
    for (auto _ : state) {
        times = w.filter(bench::every_row_filter);
        cpu = w.cpu;
        state.PauseTiming();
        if (w.list().rowCount() != million)
            state.SkipWithError("the list did not get every row");
        rss = status_mb("VmRSS");
        // A filter that finds nothing clears the list.
        w.filter("no such keyword");
        rss_cleared = status_mb("VmRSS");
        state.ResumeTiming();
    }
    state.counters["first_rows_s"] = times.first;
    state.counters["all_rows_s"] = times.second;
    state.counters["cpu_s"] = cpu;
    state.counters["rss_after_mb"] = rss;
    state.counters["rss_cleared_mb"] = rss_cleared;
}
BENCHMARK(filter_a_million_rows_into_the_window)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void export_a_million_rows_from_the_window(benchmark::State& state, const char* name)
{
    library_home();
    window_on_library w;
    testing::temp_folder out;
    w.export_file = QString::fromStdString((out.path() / name).string());
    w.filter(bench::every_row_filter);
    double added = 0, longest_gap_ms = 0, seconds = 0;
    for (auto _ : state) {
        const double before = status_mb("VmRSS");
        reset_peak();
        // The window's event loop keeps a timer; the longest time between two of its ticks is
        // how long the window was unusable.
        QElapsedTimer since_tick;
        since_tick.start();
        double gap = 0;
        QTimer ticks;
        ticks.setInterval(5);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            gap = std::max(gap, static_cast<double>(since_tick.nsecsElapsed()) / 1e6);
            since_tick.restart();
        });
        ticks.start();
        const int messages = w.messages;
        QElapsedTimer timer;
        timer.start();
        w.window->findChild<QPushButton*>(QStringLiteral("按钮_导出词库"))->click();
        wait_until([&] { return w.messages > messages; }, 600'000);
        seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        ticks.stop();
        added = status_mb("VmHWM") - before;
        longest_gap_ms = gap;
    }
    state.counters["export_s"] = seconds;
    state.counters["peak_added_mb"] = added;
    state.counters["longest_event_gap_ms"] = longest_gap_ms;
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(out.path() / name));
}
BENCHMARK_CAPTURE(export_a_million_rows_from_the_window, xlsx, "list.xlsx")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(export_a_million_rows_from_the_window, csv, "list.csv")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The child: a window over the library, the list filled, optionally a site A run waiting on a
// server that never answers; then the window is closed. It writes the monotonic time at which
// the window went away to the file named, and the program ends as ciku's main ends.
int close_child(const char* home, bool with_run, const char* time_file)
{
    int argc = 1;
    char name[] = "window_bench";
    char* argv[] = {name, nullptr};
    web_global_init();
    QApplication application(argc, argv);
    // A server that takes connections and never answers them.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(silent, 16);
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string silent_host = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    QString none;
    int messages = 0;
    window_setup setup;
    setup.home = home;
    setup.hosts.site_a = setup.hosts.site_a_whois = setup.hosts.site_b = setup.hosts.site_c =
        setup.hosts.baidu = silent_host;
    setup.dialogs = std::make_unique<bench_dialogs>(&none, &messages);
    main_window window(std::move(setup));
    QObject::connect(&window, &main_window::closed, &application, &QApplication::quit,
                     Qt::QueuedConnection);
    QObject::connect(&window, &main_window::closed, [time_file] {
        std::ofstream(time_file) << std::to_string(monotonic_seconds());
    });
    window.show();
    QTimer::singleShot(0, [&] {
        window.tabs()->set_current_index(2);
        window.findChild<QLineEdit*>(QStringLiteral("编辑框_筛选关键词"))
            ->setText(QString::fromUtf8(bench::every_row_filter));
        auto* filter = window.findChild<QPushButton*>(QStringLiteral("按钮_筛选"));
        filter->click();
        wait_until([filter] { return filter->isEnabled(); });
        if (with_run) {
            window.findChild<QPushButton*>(QStringLiteral("按钮_采集"))->click();
            // Long enough for the run to be waiting on the silent server.
            QElapsedTimer settle;
            settle.start();
            wait_until([&] { return settle.elapsed() > 300; });
        }
        window.close();
    });
    return application.exec();
}

void process_end_after_close(benchmark::State& state, bool with_run)
{
    const auto& home = library_home();
    testing::temp_folder scratch;
    const std::string time_file = (scratch.path() / "closed").string();
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    double seconds = 0;
    for (auto _ : state) {
        std::filesystem::remove(time_file);
        std::string home_text = home.string();
        std::string run_flag = with_run ? "1" : "0";
        std::string flag = "--close-child";
        char* argv[] = {self.data(),
                        flag.data(),
                        home_text.data(),
                        run_flag.data(),
                        const_cast<char*>(time_file.c_str()),
                        nullptr};
        pid_t child = 0;
        if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot start the child");
            return;
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        const double ended = monotonic_seconds();
        std::ifstream closed(time_file);
        double closed_at = 0;
        if (!(closed >> closed_at) || !WIFEXITED(status)) {
            state.SkipWithError("the child did not close its window and end");
            return;
        }
        seconds = ended - closed_at;
        state.SetIterationTime(seconds);
    }
    state.counters["close_to_end_s"] = seconds;
}
BENCHMARK_CAPTURE(process_end_after_close, idle, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();
BENCHMARK_CAPTURE(process_end_after_close, during_a_run, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

} // namespace
} // namespace ciku

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--close-child") == 0)
        return ciku::close_child(argv[2], std::strcmp(argv[3], "1") == 0, argv[4]);
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ciku::web_global_init();
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
