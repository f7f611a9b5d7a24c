// ciku-cli: the runs of the window, headless, for batch work and tests. This file only
// gathers the commands, each in a file of its own (commands.h), and hands the line to the
// reader (command_line.h).
#include <cstdio>
#include <string>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "net/web_client.h"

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
           "Every command also takes --proxy URL (http://, https://, socks5:// or socks5h://),\n"
           "over CIKU_PROXY and the proxies of ciku.toml in the home.\n";
}

int usage_error(const std::string& why)
{
    std::fprintf(stderr, "ciku-cli: %s\n%s", why.c_str(), usage_text());
    return 2;
}

} // namespace ciku::cli

int main(int argc, char** argv)
{
    using namespace ciku::cli;
    command_line line;
    add_proxy_option(line);
    add_rank_words_command(line);
    add_baidu_command(line);
    add_library_command(line);
    add_history_commands(line);
    // The web access is set up once, before any thread starts.
    return line.run(argc, argv, [] { ciku::web_global_init(); });
}
