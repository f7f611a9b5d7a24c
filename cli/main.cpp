// ciku-cli: the runs of the window, headless, for batch work and tests. This file only picks
// the subcommand; each lives in a file of its own (commands.h).
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/commands.h"
#include "net/web_client.h"

namespace ciku::cli
{

const char* usage_text()
{
    return "usage: ciku-cli rank-words --site a|b|c [--no-store] [--articles] [--import FILE]... "
           "[--xls FILE] [--events] [DOMAIN]\n"
           "       ciku-cli baidu [--seo] [--xls FILE] [--events] KEYWORD\n"
           "       ciku-cli library init | count | filter [--xls FILE] TEXT\n"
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
    if (argc < 2)
        return usage_error("no command given");
    const char* command = argv[1];
    if (std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0) {
        std::fputs(usage_text(), stdout);
        return 0;
    }

    // The web access is set up once, before any thread starts.
    ciku::web_global_init();

    if (std::strcmp(command, "rank-words") == 0)
        return rank_words_command(argc - 1, argv + 1);
    if (std::strcmp(command, "baidu") == 0)
        return baidu_command(argc - 1, argv + 1);
    if (std::strcmp(command, "library") == 0)
        return library_command(argc - 1, argv + 1);
    return usage_error(std::string("unknown command ") + command);
}
