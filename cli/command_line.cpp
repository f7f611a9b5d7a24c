/*
 * Builds the CLI11 tree of ciku-cli's commands and runs the one a command line chose. Each
 * add_command pairs the subcommand's CLI::App with its run function in m_commands, while groups
 * are only containers. run parses the whole line first, turns CLI11's errors into help or
 * usage_error, then looks for the registered command that was parsed, asks before_command, and
 * calls its run function.
 */
#include "cli/command_line.h"

#include <cstdio>
#include <string_view>

#include "cli/commands.h"

namespace ciku::cli
{

command_line::command_line() : m_app("", "ciku-cli")
{
    // Subcommands made from here on read the root's options (--proxy) after their own name.
    m_app.fallthrough();
    // With exactly one subcommand required, an empty line or an unknown word fails parsing with "A
    // subcommand is required", which run turns into its own message.
    m_app.require_subcommand(1);
}

CLI::App& command_line::add_command(const std::string& name, std::function<int()> run)
{
    return add_command(m_app, name, std::move(run));
}

CLI::App& command_line::add_command_group(const std::string& name)
{
    // A group gets no entry in m_commands: only its actions run, and requiring one makes a bare
    // "library" a usage error.
    CLI::App* group = m_app.add_subcommand(name);
    group->require_subcommand(1);
    return *group;
}

CLI::App& command_line::add_command(CLI::App& group, const std::string& name,
                                    std::function<int()> run)
{
    CLI::App* action = group.add_subcommand(name);
    // Registration order is the order run checks parsed(), so the first registered command that
    // was parsed is the one run.
    m_commands.push_back({action, std::move(run)});
    return *action;
}

int command_line::run(int argc, char** argv,
                      const std::function<int(const CLI::App& command)>& before_command)
{
    try {
        m_app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // --help shows this program's own usage text, not CLI11's generated help.
        std::fputs(usage_text(), stdout);
        return 0;
    } catch (const CLI::ParseError& error) {
        // Exit code 0 covers CLI::Success, which a root flag such as --version throws after
        // printing.
        if (error.get_exit_code() == 0)
            return 0;
        std::string_view why = error.what();
        // A line without a command word, or with one that is not a command.
        if (why.starts_with("A subcommand is required")) {
            // remaining(true) holds the words left unparsed, e.g. "ciku-cli frob" gives ["frob"]
            // and so "unknown command frob".
            const std::vector<std::string> rest = m_app.remaining(true);
            return usage_error(rest.empty() ? "no command given"
                                            : "unknown command " + rest.front());
        }
        // CLI11 names the program in some of its texts; usage_error names it once.
        if (why.starts_with("ciku-cli: "))
            why.remove_prefix(10);
        return usage_error(std::string(why));
    }
    for (const registered_command& c : m_commands) {
        if (c.app->parsed()) {
            if (before_command) {
                if (const int status = before_command(*c.app); status != 0)
                    return status;
            }
            return c.run();
        }
    }
    // Reached only when parsing succeeded but no registered command was parsed.
    return usage_error("no command given");
}

CLI::Option* add_site_option(CLI::App& command, rank_word_site& site)
{
    return command
        .add_option_function<std::string>(
            "--site",
            [&site](const std::string& name) {
                // Any name other than "a" or "b" becomes site_c, which the IsMember check leaves
                // to be only "c"; with last_wins a repeated --site keeps the last one.
                site = name == "a"   ? rank_word_site::site_a
                       : name == "b" ? rank_word_site::site_b
                                     : rank_word_site::site_c;
            },
            "a|b|c")
        ->check(CLI::IsMember({"a", "b", "c"}))
        ->multi_option_policy(last_wins);
}

} // namespace ciku::cli
