#pragma once
// Starts a program for a test with exactly the given environment, standard input from
// /dev/null and standard output and error into two files. Any thread may call it.

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ciku::testing
{

// The started process, or -1 when it could not be started. args[0] is the program's path.
inline pid_t spawn_program(std::vector<std::string> args, std::vector<std::string> environment,
                           const std::filesystem::path& out, const std::filesystem::path& err)
{
    std::vector<char*> env;
    for (auto& text : environment)
        env.push_back(text.data());
    env.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&files);
    return failed == 0 ? pid : -1;
}

} // namespace ciku::testing
