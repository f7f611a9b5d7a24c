// The subcommands of ciku-cli. Each takes the arguments from its own name on (argv[0] is
// "rank-words", "baidu" or "library") and returns the exit status: 0 when the run ran, whatever
// it found; 2 for a usage error (with the usage text on standard error); 130 when the run was
// stopped by SIGINT, SIGTERM or a closed standard output. Each command sets up its own
// cli_session (cli_session.h) before it starts any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "run/network_plan.h"

namespace ciku::cli
{

int rank_words_command(int argc, char** argv);
int baidu_command(int argc, char** argv);
int library_command(int argc, char** argv);

// The usage text of every subcommand.
const char* usage_text();
// The network plan of a run command from the home's ciku.toml, CIKU_PROXY and --proxy (empty:
// not given). Null after printing why on standard error when the settings file or a proxy
// address cannot be used: the command then exits with status 2 and fetches nothing.
std::shared_ptr<network_plan> network_for_command(const std::filesystem::path& home,
                                                  const std::string& proxy_option);

// Prints "ciku-cli: " why, then the usage text, on standard error; returns 2.
int usage_error(const std::string& why);

} // namespace ciku::cli
