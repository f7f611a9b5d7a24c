// ciku-cli rank-words --site a|b|c [--no-store] [--articles] [--import FILE]... [--xls FILE]
// [--events] [DOMAIN]: one rank-word run as the window makes it. The imported files fill the
// domain queue first; then DOMAIN plays the text typed into the domain box and the collect
// button is pressed. The run works on a worker as in the window; the main thread waits for it
// and the session turns SIGINT, SIGTERM and a closed standard output into the stop button.
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_session.h"
#include "cli/cli_view.h"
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
    std::string domain; // UTF-8, as typed; empty: an empty domain box
    std::string proxy;  // --proxy; empty: not given
};

// The options, or the reason they are not usable.
std::optional<std::string> parse(int argc, char** argv, rank_words_options& options)
{
    bool domain_given = false;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // The value of an option that takes one: the next argument.
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++i]);
        };
        if (!options_done && argument == "--") {
            options_done = true;
        } else if (!options_done && argument == "--site") {
            const auto site = value();
            if (!site)
                return "--site needs a, b or c";
            if (*site == "a")
                options.site = rank_word_site::site_a;
            else if (*site == "b")
                options.site = rank_word_site::site_b;
            else if (*site == "c")
                options.site = rank_word_site::site_c;
            else
                return "--site needs a, b or c, not " + *site;
        } else if (!options_done && argument == "--no-store") {
            options.store = false;
        } else if (!options_done && argument == "--articles") {
            options.articles = true;
        } else if (!options_done && argument == "--events") {
            options.events = true;
        } else if (!options_done && argument == "--import") {
            const auto file = value();
            if (!file)
                return "--import needs a FILE";
            options.imports.emplace_back(*file);
        } else if (!options_done && argument == "--xls") {
            const auto file = value();
            if (!file)
                return "--xls needs a FILE";
            options.xls = std::filesystem::path(*file);
        } else if (!options_done && argument == "--proxy") {
            const auto proxy = value();
            if (!proxy || proxy->empty())
                return "--proxy needs a URL";
            options.proxy = *proxy;
        } else if (!options_done && argument.size() > 1 && argument[0] == '-') {
            return "unknown option " + argument;
        } else if (!domain_given) {
            options.domain = argument;
            domain_given = true;
        } else {
            return "rank-words takes one DOMAIN";
        }
    }
    if (options.site == rank_word_site::none)
        return "rank-words needs --site a, b or c";
    return std::nullopt;
}

} // namespace

int rank_words_command(int argc, char** argv)
{
    rank_words_options options;
    if (const auto why = parse(argc, argv, options))
        return usage_error(*why);
    const std::filesystem::path home = program_home();
    auto network = network_for_command(home, options.proxy);
    if (!network)
        return 2;

    cli_session session;
    cli_view view(cli_view_options{options.events, options.xls.has_value()});
    view.on_output_closed([&session] { session.request_stop(); });
    const std::string typed = utf8_to_gbk_text(options.domain);
    view.set_text(control_id::domain_box, typed);
    view.set_ticked(control_id::store_box, options.store);
    view.set_ticked(control_id::articles_box, options.articles);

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
    setup.network = std::move(network);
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

} // namespace ciku::cli
