// ciku-cli history | diff | trend | gap: the library's record of runs compared, each printed as
// TSV like a run's list (one heading line, one line per row) and, with --xls FILE, written
// with the list export's writer. Runs on the main thread.
//
//   ciku-cli history DOMAIN [--site a|b|c] [--xls FILE]
//   ciku-cli diff DOMAIN [--site a|b|c] [--from RUN] [--to RUN] [--xls FILE]
//   ciku-cli trend DOMAIN KEYWORD [--site a|b|c] [--xls FILE]
//   ciku-cli gap DOMAIN DOMAIN... [--site a|b|c] [--xls FILE]
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_session.h"
#include "cli/cli_view.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "history/run_history.h"
#include "library/keyword_library.h"
#include "run/settings.h"
#include "text/charset.h"

namespace ciku::cli
{
namespace
{

struct history_options {
    rank_word_site site = rank_word_site::none;
    std::optional<std::filesystem::path> xls;
    std::vector<std::string> domains; // UTF-8, as typed
    std::string keyword;              // UTF-8 (trend)
    std::optional<int64_t> from, to;  // diff
};

std::optional<std::string> site_of(const history_options& options)
{
    if (options.site == rank_word_site::none)
        return std::nullopt;
    return site_code(options.site);
}

// Opens the library of the home; on failure says why on standard error.
bool open_home_library(keyword_library& library)
{
    if (const std::string server = library_server(); !server.empty()) {
        if (library.open_server(server))
            return true;
        report_server_failure(library);
        return false;
    }
    const auto file = library_file(program_home());
    if (library.open(file))
        return true;
    std::fprintf(stderr, "ciku-cli: cannot open the library %s\n", file.c_str());
    return false;
}

// Prints the table (and writes it for --xls); the exit status.
int print_table(const history_table& table, const std::optional<std::filesystem::path>& xls)
{
    cli_session session;
    cli_view view(cli_view_options{false, xls.has_value()});
    view.on_output_closed([&session] { session.request_stop(); });
    view.clear_list(list_id::library, true);
    for (const auto& heading : table.headings)
        view.add_column(list_id::library, heading, 50);
    view.append_rows(list_id::library, table.rows);
    view.finish();
    const int status = xls && !session.stopped() ? export_final_list(view, *xls) : 0;
    return session.exit_status(status);
}

int run_history(const history_options& options)
{
    keyword_library library;
    if (!open_home_library(library))
        return 1;
    const std::string domain = utf8_to_gbk_text(options.domains.front());
    return print_table(history_of(domain_runs(library, domain, site_of(options))), options.xls);
}

int run_diff(const history_options& options)
{
    keyword_library library;
    if (!open_home_library(library))
        return 1;
    const std::string domain = utf8_to_gbk_text(options.domains.front());
    const auto runs = runs_to_compare(library, domain, site_of(options), options.from, options.to);
    if (!runs) {
        std::fprintf(stderr, "ciku-cli: %s has no two finished runs to compare\n",
                     options.domains.front().c_str());
        return 1;
    }
    return print_table(diff_table(diff_runs(library, domain, runs->first, runs->second)),
                       options.xls);
}

int run_trend(const history_options& options)
{
    keyword_library library;
    if (!open_home_library(library))
        return 1;
    return print_table(
        trend_table(keyword_trend(library, utf8_to_gbk_text(options.domains.front()),
                                  utf8_to_gbk_text(options.keyword), site_of(options))),
        options.xls);
}

int run_gap(const history_options& options)
{
    keyword_library library;
    if (!open_home_library(library))
        return 1;
    std::vector<std::string> domains;
    for (const auto& domain : options.domains)
        domains.push_back(utf8_to_gbk_text(domain));
    return print_table(keyword_gap(library, domains, site_of(options)), options.xls);
}

CLI::App& add_one(command_line& line, const std::string& name,
                  const std::shared_ptr<history_options>& options,
                  int (*run)(const history_options&))
{
    CLI::App& command = line.add_command(name, [options, run] { return run(*options); });
    add_site_option(command, options->site);
    command.add_option("--xls", options->xls, "FILE")->multi_option_policy(last_wins);
    return command;
}

} // namespace

void add_history_commands(command_line& line)
{
    {
        auto options = std::make_shared<history_options>();
        CLI::App& command = add_one(line, "history", options, run_history);
        command.add_option("DOMAIN", options->domains)->required()->expected(1);
    }
    {
        auto options = std::make_shared<history_options>();
        CLI::App& command = add_one(line, "diff", options, run_diff);
        command.add_option("--from", options->from, "RUN")->check(CLI::PositiveNumber);
        command.add_option("--to", options->to, "RUN")->check(CLI::PositiveNumber);
        command.add_option("DOMAIN", options->domains)->required()->expected(1);
    }
    {
        auto options = std::make_shared<history_options>();
        CLI::App& command = add_one(line, "trend", options, run_trend);
        command.add_option("DOMAIN", options->domains)->required()->expected(1);
        command.add_option("KEYWORD", options->keyword)->required();
    }
    {
        auto options = std::make_shared<history_options>();
        CLI::App& command = add_one(line, "gap", options, run_gap);
        command.add_option("DOMAIN", options->domains)->required()->expected(2, -1);
    }
}

} // namespace ciku::cli
