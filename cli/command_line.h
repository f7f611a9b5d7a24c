// The one reader of ciku-cli's command line, on CLI11. main() makes a command_line, lets each
// command add itself, and runs it: the whole line is read first, then the chosen command runs,
// so a usage error never leaves a half-started run behind. A usage error prints
// "ciku-cli: WHY" and the usage text on standard error and gives status 2; --help prints the
// usage text on standard output and gives 0. Main thread only.
//
// Adding a command: in its own file, cli/NAME_command.cpp, bind the options to a struct and
// register the function that runs it; then declare add_NAME_command in cli/commands.h, call it
// in main.cpp and add the command's line to usage_text().
//
//     void add_trend_command(command_line& line)
//     {
//         auto options = std::make_shared<trend_options>();
//         CLI::App& command = line.add_command("trend", [options] { return run_trend(*options); });
//         add_site_option(command, options->site);
//         command.add_option("--xls", options->xls)->multi_option_policy(last_wins);
//         command.add_option("DOMAIN", options->domain)->required();
//     }
//
// A command made of actions (library init | count | filter) is add_command_group, whose
// actions are add_command(group, name, run). An option that every command takes (--proxy URL)
// goes on root(): it is read before or after the command's name. A flag that answers at once
// (--version) is a root() flag callback that prints and throws CLI::Success.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "collect/rank_word_run.h"

namespace ciku::cli
{

// An option given twice keeps its last value, as a shell script that appends options expects.
inline constexpr CLI::MultiOptionPolicy last_wins = CLI::MultiOptionPolicy::TakeLast;

class command_line
{
public:
    command_line();
    command_line(const command_line&) = delete;
    command_line& operator=(const command_line&) = delete;

    // A top-level command: run gives its exit status.
    CLI::App& add_command(const std::string& name, std::function<int()> run);
    // A top-level command that only names one of its actions, which must be given.
    CLI::App& add_command_group(const std::string& name);
    // An action of a group.
    CLI::App& add_command(CLI::App& group, const std::string& name, std::function<int()> run);

    CLI::App& root() { return m_app; }

    // Reads the line and runs the chosen command, before_command first; the exit status.
    // before_command gets the chosen command (an action's group is its parent) and returns
    // the status to stop with instead of running it, or 0 to go on.
    int run(int argc, char** argv,
            const std::function<int(const CLI::App& command)>& before_command = {});

private:
    struct registered_command {
        CLI::App* app;
        std::function<int()> run;
    };
    CLI::App m_app;
    std::vector<registered_command> m_commands;
};

// --site a|b|c, into site; the caller makes it required where it is.
CLI::Option* add_site_option(CLI::App& command, rank_word_site& site);

} // namespace ciku::cli
