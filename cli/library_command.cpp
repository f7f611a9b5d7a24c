// ciku-cli library init | count | filter [--xls FILE] TEXT: the keyword library from the
// command line. Runs on the main thread.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "cli/cli_session.h"
#include "cli/cli_view.h"
#include "cli/command_line.h"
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

    const int status = xls && !guard.stop_requested() ? export_final_list(view, *xls) : 0;
    return session.exit_status(status);
}

} // namespace

void add_library_command(command_line& line)
{
    CLI::App& library = line.add_command_group("library");
    line.add_command(library, "init", [] { return init_library(); });
    line.add_command(library, "count", [] { return count_rows(); });

    struct filter_options {
        std::optional<std::filesystem::path> xls;
        std::string text; // UTF-8, as typed
    };
    auto options = std::make_shared<filter_options>();
    CLI::App& filter = line.add_command(
        library, "filter", [options] { return filter_rows(options->text, options->xls); });
    filter.add_option("--xls", options->xls, "FILE")->multi_option_policy(last_wins);
    filter.add_option("TEXT", options->text)->required();
}

} // namespace ciku::cli
