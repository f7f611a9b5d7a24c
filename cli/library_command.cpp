// ciku-cli library init | count | filter [--xls FILE] TEXT: the keyword library from the
// command line. Runs on the main thread.
#include <algorithm>
#include <charconv>
#include <cstdint>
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
#include "library/postgres_library.h"
#include "run/reasons.h"
#include "run/run_guard.h"
#include "run/settings.h"
#include "text/charset.h"

namespace ciku::cli
{
namespace
{

int init_library()
{
    // A set server address decides the place of the library: the local file is then never created.
    if (const std::string server = library_server(); !server.empty()) {
        // The preset text is the message when is_server_uri rejects the address, since
        // create_on_server is then not called.
        std::string error = "CIKU_LIBRARY is neither empty nor a postgresql:// address";
        if (is_server_uri(server) && keyword_library::create_on_server(server, error))
            return 0;
        std::fprintf(stderr, "ciku-cli: cannot make the library on the server: %s\n",
                     error.c_str());
        return 1;
    }
    const std::filesystem::path home = program_home();
    const std::filesystem::path file = library_file(home);
    std::error_code error;
    // A symlink counts as present even when it dangles, so init never writes through one; a
    // failing check leaves both calls false and goes on to create.
    if (std::filesystem::exists(file, error) || std::filesystem::is_symlink(file, error)) {
        std::fprintf(stderr,
                     "ciku-cli: %s already exists and is left as it is; move it away first to "
                     "make a new, empty library there\n",
                     file.c_str());
        return 1;
    }
    // The error here is not checked: a home that cannot be made shows up as create failing below.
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
    // Returns 1 only when the open failed and report_server_failure also returns true; otherwise
    // the count goes ahead.
    if (!open_library(library, program_home(), view) && report_server_failure(library))
        return 1;
    show_library_count(library, view);
    // The count reaches the command only as the count_label caption, in GBK, so it is turned into
    // UTF-8 for the one line on standard output.
    const std::string line = gbk_to_utf8(view.caption(control_id::count_label)) + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    // The session may replace 0 when the run was stopped.
    return session.exit_status(0);
}

// The rows the filter will find, or -1 when the count fails.
int64_t count_filter_rows(keyword_library& library, const std::string& filter)
{
    std::string total;
    // The filter's own query is wrapped in a count; the callback keeps the first cell of the last
    // row delivered.
    const bool counted =
        library.query("select count(*) as total from (" + filter_query(filter) + ") as filtered",
                      {"total"}, [&total](std::vector<keyword_library::text_row>&& rows) {
                          if (!rows.empty())
                              total = std::move(rows.back().front());
                      });
    int64_t count = -1;
    // from_chars leaves count at -1 when total is empty or not a number: "" gives -1, "1234" gives
    // 1234.
    if (counted)
        std::from_chars(total.data(), total.data() + total.size(), count);
    return count;
}

int refuse(const export_result& refusal)
{
    std::fprintf(stderr, "ciku-cli: %s\n", gbk_to_utf8(refusal.message).c_str());
    return 1;
}

int filter_rows(const std::string& filter_text, const std::optional<std::filesystem::path>& xls)
{
    // An empty filter does nothing, as the filter button does with an empty box.
    if (filter_text.empty())
        return 0;

    // The guard is made before the stop scope so that a signal caught by the session asks the
    // guard to stop, and a closed output stops the session in turn.
    cli_session session;
    run_guard guard;
    cli_session::stop_scope stop(session, [&guard] { guard.request_stop(); });
    cli_view view(cli_view_options{}, &guard);
    view.on_output_closed([&session] { session.request_stop(); });

    keyword_library library;
    if (!open_library(library, program_home(), view) && report_server_failure(library))
        return 1;
    const std::string filter = utf8_to_gbk_text(filter_text);

    // The worksheet is written from the rows as they are printed, never from a copy of the
    // list; an .xls that cannot hold them is refused before any row is read.
    std::optional<list_writer> writer;
    if (xls) {
        const export_type type = export_type_for(*xls);
        // A failed count (-1) is passed on as 0 rows; other export types are never counted here.
        if (type == export_type::xls && library.is_open()) {
            if (auto refused = refuse_xls_rows(
                    static_cast<size_t>(std::max<int64_t>(count_filter_rows(library, filter), 0))))
                return session.exit_status(refuse(*refused));
        }
        // The writer is made only after the .xls check, so a refused export leaves no file behind.
        writer.emplace(*xls, type);
        view.write_rows_to(&*writer);
    }

    // filter_library reads the filter through the view, as the filter box's text in GBK.
    view.set_text(control_id::filter_box, filter);
    // Small batches: rows printed soon after they are read keep the memory they pass
    // through warm and small.
    filter_library(library, view, guard.token(), 256);
    view.finish();
    // The writer is detached before it is finished, so no row can reach it afterwards.
    view.write_rows_to(nullptr);

    int status = 0;
    // A stopped run never finishes the writer, and no reason is reported for it.
    if (writer && !guard.stop_requested()) {
        const export_result result = writer->finish();
        if (!result.ok) {
            const std::string address = utf8_to_gbk_text(xls->string());
            view.report_reason(reason_code::export_failed, result.message, address);
            reason_log(reason_log_file(program_home()))
                .write({reason_code::export_failed, "library", {}, {}, address, result.message});
            // refuse prints the writer's message on standard error and gives status 1.
            status = refuse(result);
        }
    }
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
    // Shared so that the lambda keeps the options alive after this function returns, while CLI11
    // fills them during parsing.
    auto options = std::make_shared<filter_options>();
    CLI::App& filter = line.add_command(
        library, "filter", [options] { return filter_rows(options->text, options->xls); });
    filter.add_option("--xls", options->xls, "FILE")->multi_option_policy(last_wins);
    // An empty TEXT still satisfies required, and filter_rows then does nothing and returns 0.
    filter.add_option("TEXT", options->text)->required();
}

} // namespace ciku::cli
