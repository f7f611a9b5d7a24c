// Stand-ins for the run commands that are not built yet.
#include <cstdio>

#include "cli/commands.h"

namespace ciku::cli
{

int baidu_command(int, char**)
{
    std::fputs("ciku-cli: baidu is not available yet\n", stderr);
    return 2;
}

} // namespace ciku::cli
