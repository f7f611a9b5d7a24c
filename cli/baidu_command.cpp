// ciku-cli baidu [--seo] [--xls FILE] [--events] KEYWORD: the Baidu result run from the
// command line. KEYWORD plays the text typed into the keyword box, --seo ticks the
// site-information box. The run works on the main thread; SIGINT, SIGTERM or a closed
// standard output stop it as the stop button does.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cli/cli_session.h"
#include "cli/cli_view.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "library/list_export.h"
#include "mining/baidu_run.h"
#include "mining/network_route.h"
#include "net/web_client.h"
#include "run/network_plan.h"
#include "run/run_guard.h"
#include "run/settings.h"
#include "text/charset.h"

namespace ciku::cli
{
namespace
{

struct baidu_options {
    bool seo = false;
    bool events = false;
    std::optional<std::filesystem::path> xls;
    std::string keyword; // UTF-8, as typed
};

int run_baidu(const baidu_options& options)
{
    auto network = network_for_command(program_home());
    if (!network)
        return 2;
    cli_session session;
    run_guard guard;
    cli_session::stop_scope stop(session, [&guard] { guard.request_stop(); });
    cli_view view(cli_view_options{options.events, options.xls.has_value()}, &guard);
    view.on_output_closed([&session] { session.request_stop(); });
    view.set_text(control_id::baidu_keyword_box, utf8_to_gbk_text(options.keyword));
    view.set_ticked(control_id::seo_box, options.seo);

    try {
        web_client web(guard.token());
        baidu_context context{
            view,           web,
            guard,          hosts_from_environment(),
            program_home(), prepare_network(web, network.get(), network_site::baidu)};
        collect_baidu(context);
    } catch (const std::exception& error) {
        // What was printed so far stands; the run is over.
        std::fprintf(stderr, "ciku-cli: the run ended early: %s\n", error.what());
    }
    view.finish();

    const int status = options.xls && !guard.stop_requested()
                           ? export_final_list(view, *options.xls, program_home(), "baidu")
                           : 0;
    return session.exit_status(status);
}

} // namespace

void add_baidu_command(command_line& line)
{
    auto options = std::make_shared<baidu_options>();
    CLI::App& command = line.add_command("baidu", [options] { return run_baidu(*options); });
    command.add_flag("--seo", options->seo);
    command.add_flag("--events", options->events);
    command.add_option("--xls", options->xls, "FILE")->multi_option_policy(last_wins);
    command.add_option("KEYWORD", options->keyword)->required();
}

} // namespace ciku::cli
