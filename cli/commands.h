// The commands of ciku-cli. Each file adds its command to the one command-line reader
// (command_line.h) with its options bound to a struct; the command then returns the exit
// status: 0 when the run ran, whatever it found; 2 for a usage error (with the usage text on
// standard error); 130 when the run was stopped by SIGINT, SIGTERM or a closed standard
// output. Each command sets up its own cli_session (cli_session.h) before it starts any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "run/network_plan.h"

namespace ciku::cli
{

class command_line;

void add_rank_words_command(command_line& line);
void add_baidu_command(command_line& line);
void add_library_command(command_line& line);
// history, diff, trend and gap.
void add_history_commands(command_line& line);

// The usage text of every command.
const char* usage_text();
// --proxy URL, an option of every command (read before or after the command's name).
void add_proxy_option(command_line& line);
// The network plan of a run command from the home's ciku.toml, CIKU_PROXY and --proxy. Null
// after printing why on standard error when the settings file or a proxy address cannot be
// used: the command then exits with status 2 and fetches nothing.
std::shared_ptr<network_plan> network_for_command(const std::filesystem::path& home);

// Prints "ciku-cli: " why, then the usage text, on standard error; returns 2.
int usage_error(const std::string& why);

} // namespace ciku::cli
