// ciku-cli rank-words --site a|b|c [--no-store] [--articles] [--import FILE]... [--xls FILE]
// [--events] [DOMAIN]: one rank-word run as the window makes it. The imported files fill the
// domain queue first; then DOMAIN plays the text typed into the domain box and the collect
// button is pressed. The run works on a worker as in the window; the main thread waits for it
// and the session turns SIGINT, SIGTERM and a closed standard output into the stop button.
//
// ciku-cli rank-words --site a|b|c --resume [RUN] [--articles] [--xls FILE] [--events]: the
// resume button: run RUN, or the site's latest stopped run, continued with the domains it has
// not finished.
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_session.h"
#include "cli/cli_view.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "collect/rank_word_run.h"
#include "library/domain_import.h"
#include "library/keyword_library.h"
#include "library/list_export.h"
#include "run/domain_list.h"
#include "run/network_plan.h"
#include "run/settings.h"
#include "text/charset.h"

namespace ciku::cli
{
namespace
{

struct rank_words_options {
    rank_word_site site = rank_word_site::none;
    bool store = true;
    bool articles = false;
    bool events = false;
    std::vector<std::filesystem::path> imports;
    std::optional<std::filesystem::path> xls;
    std::string domain;                   // UTF-8, as typed; empty: an empty domain box
    CLI::Option* resume_option = nullptr; // given: the resume button rather than the collect one
    std::string resume_run;               // RUN, as given; empty: the latest stopped run
};

// RUN as a run id; none when it is not a positive whole number.
std::optional<int64_t> run_number(const std::string& text)
{
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int64_t value = std::stoll(text);
    return value > 0 ? std::optional<int64_t>(value) : std::nullopt;
}

// Why a resume did not start, for standard error.
const char* resume_failure(rank_word_runs::resume_result result)
{
    using result_t = rank_word_runs::resume_result;
    switch (result) {
    case result_t::no_library:
        return "the library cannot be opened";
    case result_t::nothing_left:
        return "the run has no domain left to collect";
    case result_t::not_resumable:
        return "the run is of another site, or still running";
    case result_t::busy:
        return "a run is already working";
    case result_t::no_run:
    case result_t::started:
        break;
    }
    return "no stopped run to resume";
}

int run_rank_words(const rank_words_options& options)
{
    std::optional<int64_t> resume_run;
    const bool resume = options.resume_option && options.resume_option->count() > 0;
    if (resume) {
        if (!options.domain.empty() || !options.imports.empty() || !options.store)
            return usage_error("--resume takes no DOMAIN, --import or --no-store: the run's own "
                               "domains are collected and stored");
        if (!options.resume_run.empty() && !(resume_run = run_number(options.resume_run)))
            return usage_error("--resume takes a run number, not " + options.resume_run);
    }
    cli_session session;
    const std::filesystem::path home = program_home();
    auto network = network_for_command(home);
    if (!network)
        return 2;

    cli_view view(cli_view_options{options.events, options.xls.has_value()});
    view.on_output_closed([&session] { session.request_stop(); });
    const std::string typed = utf8_to_gbk_text(options.domain);
    view.set_text(control_id::domain_box, typed);
    view.set_ticked(control_id::store_box, options.store);
    view.set_ticked(control_id::articles_box, options.articles);

    keyword_library library;
    if (!open_library(library, home, view) && report_server_failure(library))
        return 1;
    domain_list domains;
    for (const auto& file : options.imports)
        import_lines(file, domains);

    rank_word_runs::setup setup;
    setup.library = &library;
    setup.domains = &domains;
    setup.home = home;
    setup.hosts = hosts_from_environment();
    setup.network = std::move(network);
    rank_word_runs runs(std::move(setup), [&view](run_guard& guard) {
        view.set_guard(&guard);
        return std::make_unique<forwarding_view>(view);
    });

    std::promise<void> finished;
    if (resume) {
        const auto started = runs.resume_rank_word_run(options.site, options.articles, resume_run,
                                                       [&finished] { finished.set_value(); });
        if (started != rank_word_runs::resume_result::started) {
            std::fprintf(stderr, "ciku-cli: %s\n", resume_failure(started));
            return 1;
        }
    } else {
        runs.start_rank_word_run(options.site, options.articles, typed,
                                 [&finished] { finished.set_value(); });
    }
    {
        // Set after the start, so that a signal that came before it stops this run at once.
        cli_session::stop_scope stop(session, [&runs] { runs.stop_rank_word_run(); });
        finished.get_future().wait();
    }
    view.finish();

    int status = 0;
    if (options.xls && !session.stopped())
        status = export_final_list(view, *options.xls, home, "rank-words");
    return session.exit_status(status);
}

} // namespace

void add_rank_words_command(command_line& line)
{
    auto options = std::make_shared<rank_words_options>();
    CLI::App& command =
        line.add_command("rank-words", [options] { return run_rank_words(*options); });
    add_site_option(command, options->site)->required();
    command.add_flag_callback("--no-store", [options] { options->store = false; });
    command.add_flag("--articles", options->articles);
    command.add_flag("--events", options->events);
    command.add_option("--import", options->imports, "FILE")->allow_extra_args(false);
    command.add_option("--xls", options->xls, "FILE")->multi_option_policy(last_wins);
    options->resume_option =
        command.add_option("--resume", options->resume_run, "RUN")->expected(0, 1);
    command.add_option("DOMAIN", options->domain);
}

} // namespace ciku::cli
