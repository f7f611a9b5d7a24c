// ciku-cli rank-words --site a|b|c [--no-store] [--articles] [--import FILE]... [--xls FILE]
// [--events] [DOMAIN]: one rank-word run as the window makes it. The imported files fill the
// domain queue first; then DOMAIN plays the text typed into the domain box and the collect
// button is pressed. The run works on a worker as in the window; the main thread waits for it
// and the session turns SIGINT, SIGTERM and a closed standard output into the stop button.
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
    std::string domain; // UTF-8, as typed; empty: an empty domain box
};

int run_rank_words(const rank_words_options& options)
{
    cli_session session;
    cli_view view(cli_view_options{options.events, options.xls.has_value()});
    view.on_output_closed([&session] { session.request_stop(); });
    const std::string typed = utf8_to_gbk_text(options.domain);
    view.set_text(control_id::domain_box, typed);
    view.set_ticked(control_id::store_box, options.store);
    view.set_ticked(control_id::articles_box, options.articles);

    const std::filesystem::path home = program_home();
    keyword_library library;
    open_library(library, home, view);
    domain_list domains;
    for (const auto& file : options.imports)
        import_lines(file, domains);

    rank_word_runs::setup setup;
    setup.library = &library;
    setup.domains = &domains;
    setup.home = home;
    setup.hosts = hosts_from_environment();
    rank_word_runs runs(std::move(setup), [&view](run_guard& guard) {
        view.set_guard(&guard);
        return std::make_unique<forwarding_view>(view);
    });

    std::promise<void> finished;
    runs.start_rank_word_run(options.site, options.articles, typed,
                             [&finished] { finished.set_value(); });
    {
        // Set after the start, so that a signal that came before it stops this run at once.
        cli_session::stop_scope stop(session, [&runs] { runs.stop_rank_word_run(); });
        finished.get_future().wait();
    }
    view.finish();

    int status = 0;
    if (options.xls && !session.stopped())
        status = export_final_list(view, *options.xls);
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
    command.add_option("DOMAIN", options->domain);
}

} // namespace ciku::cli
