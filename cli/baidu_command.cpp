// ciku-cli baidu [--seo] [--xls FILE] [--events] KEYWORD: the Baidu result run from the
// command line. KEYWORD plays the text typed into the keyword box, --seo ticks the
// site-information box. The run works on the main thread; SIGINT, SIGTERM or a closed
// standard output stop it as the stop button does.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/cli_session.h"
#include "cli/cli_view.h"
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

int baidu_command(int argc, char** argv)
{
    bool seo = false;
    bool events = false;
    std::optional<std::filesystem::path> xls;
    std::optional<std::string> keyword;
    std::string proxy;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (!options_done && argument == "--") {
            options_done = true;
        } else if (!options_done && argument == "--seo") {
            seo = true;
        } else if (!options_done && argument == "--events") {
            events = true;
        } else if (!options_done && argument == "--xls") {
            if (i + 1 >= argc)
                return usage_error("--xls needs a FILE");
            xls = std::filesystem::path(argv[++i]);
        } else if (!options_done && argument == "--proxy") {
            if (i + 1 >= argc || !*argv[i + 1])
                return usage_error("--proxy needs a URL");
            proxy = argv[++i];
        } else if (!options_done && argument.size() > 1 && argument[0] == '-') {
            return usage_error("unknown option " + argument);
        } else if (!keyword) {
            keyword = argument;
        } else {
            return usage_error("baidu takes one KEYWORD");
        }
    }
    if (!keyword)
        return usage_error("baidu needs KEYWORD");
    auto network = network_for_command(program_home(), proxy);
    if (!network)
        return 2;

    cli_session session;
    run_guard guard;
    cli_session::stop_scope stop(session, [&guard] { guard.request_stop(); });
    cli_view view(cli_view_options{events, xls.has_value()}, &guard);
    view.on_output_closed([&session] { session.request_stop(); });
    view.set_text(control_id::baidu_keyword_box, utf8_to_gbk_text(*keyword));
    view.set_ticked(control_id::seo_box, seo);

    try {
        web_client web(guard.token());
        prepare_network(web, network.get(), network_site::baidu, view);
        baidu_context context{view, web, guard, hosts_from_environment(), program_home()};
        collect_baidu(context);
    } catch (const std::exception& error) {
        // What was printed so far stands; the run is over.
        std::fprintf(stderr, "ciku-cli: the run ended early: %s\n", error.what());
    }
    view.finish();

    const int status = xls && !guard.stop_requested() ? export_final_list(view, *xls) : 0;
    return session.exit_status(status);
}

} // namespace ciku::cli
