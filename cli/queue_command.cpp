// ciku-cli queue add | queue status | worker: runs queued in the library and the workers that
// collect them, any number at once, on one machine (the home's library) or many (a team library on
// a PostgreSQL server). The queue's rules are library/run_queue.h's, the worker's
// collect/queue_worker.h's. Runs on the main thread; a worker collects there too.
//
//   ciku-cli queue add --site a|b|c [--import FILE]... [DOMAIN]...
//       records a run in state queued with the imported domains, then the DOMAIN arguments, and
//       prints its id alone on a line.
//   ciku-cli queue status [RUN]
//       TSV: 批次, 站点, 状态, 待采, 采集中, 完成, 失败, 被拦截, 词数, one line per queue run
//       (or for run RUN).
//   ciku-cli worker [--site a|b|c] [--once] [--wait] [--lease SECONDS] [--articles] [--events]
//       collects queued domains until none is pending (--wait: keeps looking; --once: one
//       domain). Standard output: TSV 批次, 站点, 域名, 状态, 词数, a line per domain it ended;
//       standard error as a run's (--events: the event lines).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_session.h"
#include "cli/cli_view.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "collect/queue_worker.h"
#include "history/run_history.h"
#include "library/domain_import.h"
#include "library/keyword_library.h"
#include "library/run_queue.h"
#include "run/domain_list.h"
#include "run/settings.h"
#include "text/charset.h"
#include "text/time_text.h"

namespace ciku::cli
{
namespace
{

struct queue_add_options {
    rank_word_site site = rank_word_site::none;
    std::vector<std::filesystem::path> imports;
    std::vector<std::string> domains; // UTF-8, as typed
};

int add_to_queue(const queue_add_options& options)
{
    if (options.imports.empty() && options.domains.empty())
        return usage_error("queue add needs a DOMAIN or an --import FILE");
    domain_list entries;
    for (const auto& file : options.imports) {
        // A file that cannot be read would queue a run short of its domains without a word.
        if (!std::ifstream(file, std::ios::binary)) {
            std::fprintf(stderr, "ciku-cli: cannot read %s; nothing was queued\n", file.c_str());
            return 1;
        }
        import_lines(file, entries);
    }
    for (const auto& domain : options.domains)
        entries.append(utf8_to_gbk_text(domain));
    const std::vector<std::string> given = entries.snapshot();
    const std::vector<std::string> domains = queueable_domains(given);
    if (domains.empty()) {
        std::fprintf(stderr, "ciku-cli: no domain to queue (every line is blank)\n");
        return 1;
    }
    if (const size_t left_out = given.size() - domains.size(); left_out > 0)
        std::fprintf(stderr, "ciku-cli: %zu blank or repeated %s left out\n", left_out,
                     left_out == 1 ? "line" : "lines");

    keyword_library library;
    if (!open_home_library(library))
        return 1;
    std::string error;
    const auto run = queue_run(library, site_code(options.site), domains,
                               time_to_text(std::nullopt, time_style::dashes), &error);
    if (!run) {
        std::fprintf(stderr, "ciku-cli: the library refused the queued run: %s\n",
                     gbk_to_utf8(error).c_str());
        return 1;
    }
    std::printf("%lld\n", static_cast<long long>(*run));
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int show_queue(const std::string& run_text)
{
    std::optional<int64_t> run;
    if (!run_text.empty() && !(run = run_number(run_text)))
        return usage_error("queue status takes a run number, not " + run_text);
    keyword_library library;
    if (!open_home_library(library))
        return 1;
    const auto lines = queue_status(library, run);
    if (!lines) {
        std::fprintf(stderr, "ciku-cli: the library refused the queue's status\n");
        return 1;
    }
    if (run && lines->empty()) {
        std::fprintf(stderr, "ciku-cli: the library has no run %s\n", run_text.c_str());
        return 1;
    }

    cli_session session;
    cli_view view(cli_view_options{});
    view.on_output_closed([&session] { session.request_stop(); });
    view.clear_list(list_id::library, true);
    for (const char* heading :
         {"批次", "站点", "状态", "待采", "采集中", "完成", "失败", "被拦截", "词数"})
        view.add_column(list_id::library, utf8_to_gbk_text(heading), 50);
    std::vector<std::vector<std::string>> rows;
    for (const queue_line& line : *lines)
        rows.push_back(
            {std::to_string(line.run_id), site_caption(line.site), run_state_caption(line.state),
             std::to_string(line.pending), std::to_string(line.working), std::to_string(line.done),
             std::to_string(line.failed), std::to_string(line.blocked), std::to_string(line.rows)});
    view.append_rows(list_id::library, std::move(rows));
    view.finish();
    return session.exit_status(0);
}

struct worker_options {
    rank_word_site site = rank_word_site::none;
    bool once = false;
    bool wait = false;
    int lease_seconds = 120;
    bool articles = false;
    bool events = false;
};

std::string domain_state_caption(domain_state state)
{
    switch (state) {
    case domain_state::done:
        return CIKU_GBK("完成");
    case domain_state::failed:
        return CIKU_GBK("失败");
    case domain_state::blocked:
        return CIKU_GBK("被拦截");
    case domain_state::pending:
        return CIKU_GBK("待采");
    case domain_state::working:
        return CIKU_GBK("采集中");
    }
    return {};
}

int run_worker(const worker_options& options)
{
    cli_session session;
    const std::filesystem::path home = program_home();
    auto network = network_for_command(home);
    if (!network)
        return 2;
    std::stop_source stop;
    cli_view view(cli_view_options{options.events, false});
    view.on_output_closed([&session] { session.request_stop(); });
    const cli_session::stop_scope on_stop(session, [&stop] { stop.request_stop(); });

    keyword_library library;
    if (!open_home_library(library))
        return 1;

    queue_worker_setup setup;
    setup.library = &library;
    setup.home = home;
    setup.network = std::move(network);
    setup.hosts = hosts_from_environment();
    setup.site = options.site;
    setup.lease = std::chrono::seconds(options.lease_seconds);
    setup.articles = options.articles;
    setup.once = options.once;
    setup.wait = options.wait;
    setup.make_view = [&view](run_guard& guard) {
        view.set_guard(&guard);
        return std::make_unique<forwarding_view>(view);
    };
    // The worker's own list: a line per domain it ended, headed when the first one ends.
    bool list_set_up = false;
    setup.on_domain = [&](const worked_domain& domain) {
        view.set_guard(nullptr);
        if (!list_set_up) {
            list_set_up = true;
            view.clear_list(list_id::rank_words, true);
            for (const char* heading : {"批次", "站点", "域名", "状态", "词数"})
                view.add_column(list_id::rank_words, utf8_to_gbk_text(heading), 50);
        }
        const int row = view.append_row(list_id::rank_words);
        view.set_row(list_id::rank_words, row,
                     {std::to_string(domain.run_id), site_caption(domain.site), domain.domain,
                      domain_state_caption(domain.state), std::to_string(domain.rows)});
    };

    std::string why;
    const worker_end end = run_queue_worker(setup, stop.get_token(), why);
    view.set_guard(nullptr);
    view.finish();
    if (end == worker_end::library_failed) {
        std::fprintf(stderr, "ciku-cli: %s\n", why.c_str());
        return session.exit_status(1);
    }
    return session.exit_status(0);
}

} // namespace

void add_queue_commands(command_line& line)
{
    CLI::App& queue = line.add_command_group("queue");
    {
        auto options = std::make_shared<queue_add_options>();
        CLI::App& add =
            line.add_command(queue, "add", [options] { return add_to_queue(*options); });
        add_site_option(add, options->site)->required();
        add.add_option("--import", options->imports, "FILE")->allow_extra_args(false);
        add.add_option("DOMAIN", options->domains);
    }
    {
        auto run = std::make_shared<std::string>();
        CLI::App& status = line.add_command(queue, "status", [run] { return show_queue(*run); });
        status.add_option("RUN", *run);
    }
    {
        auto options = std::make_shared<worker_options>();
        CLI::App& worker = line.add_command("worker", [options] { return run_worker(*options); });
        add_site_option(worker, options->site);
        worker.add_flag("--once", options->once);
        worker.add_flag("--wait", options->wait);
        worker.add_option("--lease", options->lease_seconds, "SECONDS")
            ->check(CLI::Range(1, 86400))
            ->multi_option_policy(last_wins);
        worker.add_flag("--articles", options->articles);
        worker.add_flag("--events", options->events);
    }
}

} // namespace ciku::cli
