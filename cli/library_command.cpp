// ciku-cli library init | count | filter [--xls FILE] TEXT: the keyword library from the
// command line. Runs on the main thread.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "cli/cli_session.h"
#include "cli/cli_view.h"
#include "cli/commands.h"
#include "library/keyword_library.h"
#include "library/list_export.h"
#include "run/run_guard.h"
#include "run/settings.h"
#include "text/charset.h"

namespace ciku::cli
{
namespace
{

int init_library()
{
    const std::filesystem::path home = program_home();
    const std::filesystem::path file = library_file(home);
    std::error_code error;
    if (std::filesystem::exists(file, error) || std::filesystem::is_symlink(file, error)) {
        std::fprintf(stderr,
                     "ciku-cli: %s already exists and is left as it is; move it away first to "
                     "make a new, empty library there\n",
                     file.c_str());
        return 1;
    }
    std::filesystem::create_directories(home, error);
    if (!keyword_library::create(file)) {
        std::fprintf(stderr, "ciku-cli: cannot make the library %s\n", file.c_str());
        return 1;
    }
    return 0;
}

int count_rows()
{
    cli_session session;
    cli_view view(cli_view_options{});
    keyword_library library;
    open_library(library, program_home(), view);
    show_library_count(library, view);
    const std::string line = gbk_to_utf8(view.caption(control_id::count_label)) + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    return session.exit_status(0);
}

int filter_rows(const std::string& filter_text, const std::optional<std::filesystem::path>& xls)
{
    // An empty filter does nothing, as the filter button does with an empty box.
    if (filter_text.empty())
        return 0;

    cli_session session;
    run_guard guard;
    cli_session::stop_scope stop(session, [&guard] { guard.request_stop(); });
    cli_view view(cli_view_options{false, xls.has_value()}, &guard);
    view.on_output_closed([&session] { session.request_stop(); });

    keyword_library library;
    open_library(library, program_home(), view);
    view.set_text(control_id::filter_box, utf8_to_gbk_text(filter_text));
    filter_library(library, view, guard.token());
    view.finish();

    const int status = xls && !guard.stop_requested()
                           ? export_final_list(view, *xls, program_home(), "library")
                           : 0;
    return session.exit_status(status);
}

} // namespace

int library_command(int argc, char** argv)
{
    if (argc < 2)
        return usage_error("library needs init, count or filter");
    const std::string action = argv[1];
    if (action == "init" || action == "count") {
        if (argc > 2)
            return usage_error("library " + action + " takes no arguments");
        return action == "init" ? init_library() : count_rows();
    }
    if (action != "filter")
        return usage_error("unknown library command " + action);

    std::optional<std::filesystem::path> xls;
    std::optional<std::string> text;
    bool options_done = false;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        if (!options_done && argument == "--") {
            options_done = true;
        } else if (!options_done && argument == "--xls") {
            if (i + 1 >= argc)
                return usage_error("--xls needs a FILE");
            xls = std::filesystem::path(argv[++i]);
        } else if (!options_done && argument.size() > 1 && argument[0] == '-') {
            return usage_error("unknown option " + argument);
        } else if (!text) {
            text = argument;
        } else {
            return usage_error("library filter takes one TEXT");
        }
    }
    if (!text)
        return usage_error("library filter needs TEXT");
    return filter_rows(*text, xls);
}

} // namespace ciku::cli
