// ciku-cli: the runs of the window, headless, for batch work and tests. This file only picks
// the subcommand; each lives in a file of its own (commands.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
           "       ciku-cli baidu [--seo] [--xls FILE] [--events] KEYWORD\n"
           "       ciku-cli library init | count | filter [--xls FILE] TEXT\n"
           "       ciku-cli --version | --help\n";
}

int usage_error(const std::string& why)
{
    std::fprintf(stderr, "ciku-cli: %s\n%s", why.c_str(), usage_text());
    return 2;
}

// An installed program's home (~/.local/share/ciku) is made on first start, with an empty
// library unless the command is the one that makes it or the library lives elsewhere.
// False, with why on standard error, when it cannot be made.
bool ready_home(int argc, char** argv)
{
    const ciku::home_location home = ciku::locate_home();
    if (home.kind != ciku::home_kind::user_data)
        return true;
    const bool library_init =
        argc >= 3 && std::strcmp(argv[1], "library") == 0 && std::strcmp(argv[2], "init") == 0;
    const char* library = std::getenv("CIKU_LIBRARY");
    const bool elsewhere = library && *library;
    const std::string why = ciku::make_home(home.path, !library_init && !elsewhere);
    if (why.empty())
        return true;
    std::fprintf(stderr, "ciku-cli: %s\n", why.c_str());
    return false;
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
    if (std::strcmp(command, "--version") == 0) {
        std::fputs("ciku-cli " CIKU_VERSION "\n", stdout);
        return 0;
    }
    if (!ready_home(argc, argv))
        return 1;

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
