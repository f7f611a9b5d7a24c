// ciku-cli: the runs of the window, headless, for batch work and tests. This file only
// gathers the commands, each in a file of its own (commands.h), and hands the line to the
// reader (command_line.h).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "library/keyword_library.h"
#include "net/web_client.h"
#include "run/settings.h"

namespace ciku::cli
{

const char* usage_text()
{
    return "usage: ciku-cli rank-words --site a|b|c [--no-store] [--articles] [--import FILE]... "
           "[--xls FILE] [--events] [DOMAIN]\n"
           "       ciku-cli rank-words --site a|b|c --resume [RUN] [--articles] [--xls FILE] "
           "[--events]\n"
           "       ciku-cli baidu [--seo] [--xls FILE] [--events] KEYWORD\n"
           "       ciku-cli library init | count | filter [--xls FILE] TEXT\n"
           "       ciku-cli history DOMAIN [--site a|b|c] [--xls FILE]\n"
           "       ciku-cli diff DOMAIN [--site a|b|c] [--from RUN] [--to RUN] [--xls FILE]\n"
           "       ciku-cli trend DOMAIN KEYWORD [--site a|b|c] [--xls FILE]\n"
           "       ciku-cli gap DOMAIN DOMAIN... [--site a|b|c] [--xls FILE]\n"
           "       ciku-cli --version | --help\n"
           "Every command also takes --proxy URL (http://, https://, socks5:// or socks5h://),\n"
           "over CIKU_PROXY and the proxies of ciku.toml in the home.\n";
}

int usage_error(const std::string& why)
{
    std::fprintf(stderr, "ciku-cli: %s\n%s", why.c_str(), usage_text());
    return 2;
}

// An installed program's home (~/.local/share/ciku) is made on first start, with an empty
// library unless the command is `library init`, which makes it, or the library lives
// elsewhere. 0, or 1 with why on standard error when it cannot be made.
int ready_home(const CLI::App& command)
{
    const ciku::home_location home = ciku::locate_home();
    if (home.kind != ciku::home_kind::user_data)
        return 0;
    const bool library_init = command.get_name() == "init" && command.get_parent() &&
                              command.get_parent()->get_name() == "library";
    const char* library = std::getenv("CIKU_LIBRARY");
    const bool elsewhere = library && *library;
    const std::string why = ciku::make_home(home.path, !library_init && !elsewhere);
    if (why.empty())
        return 0;
    std::fprintf(stderr, "ciku-cli: %s\n", why.c_str());
    return 1;
}

} // namespace ciku::cli

int main(int argc, char** argv)
{
    using namespace ciku::cli;
    command_line line;
    add_proxy_option(line);
    line.root().add_flag_callback(
        "--version",
        [] {
            std::fputs("ciku-cli " CIKU_VERSION "\n", stdout);
            throw CLI::Success();
        },
        "print the version");
    add_rank_words_command(line);
    add_baidu_command(line);
    add_library_command(line);
    add_history_commands(line);
    // The web access is set up once, before any thread starts.
    return line.run(argc, argv, [](const CLI::App& command) {
        if (const int status = ready_home(command); status != 0)
            return status;
        ciku::web_global_init();
        return 0;
    });
}
