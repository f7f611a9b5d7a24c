// The subcommands of ciku-cli. Each takes the arguments from its own name on (argv[0] is
// "rank-words", "baidu" or "library") and returns the exit status: 0 when the run ran, whatever
// it found; 2 for a usage error (with the usage text on standard error); 130 when the run was
// stopped by SIGINT, SIGTERM or a closed standard output. Each command sets up its own
// cli_session (cli_session.h) before it starts any thread.
#pragma once

#include <string>

namespace ciku::cli
{

int rank_words_command(int argc, char** argv);
int baidu_command(int argc, char** argv);
int library_command(int argc, char** argv);

// The usage text of every subcommand.
const char* usage_text();
// Prints "ciku-cli: " why, then the usage text, on standard error; returns 2.
int usage_error(const std::string& why);

} // namespace ciku::cli
