/*
 * Starts tinyproxy or microsocks as a child process on a loopback port and reads back what it
 * logs. The constructor picks a free port, writes tinyproxy's config file or builds microsocks's
 * arguments, and spawns the program with its standard output and error appended to output.log in a
 * fresh folder. It then polls until the port accepts connections or the child exits. log() joins
 * the proxy's own log file and output.log, wait_for_log and count_in_log search that text, and
 * stop() and the destructor end and reap the child.
 */
#include "tests/support/proxy_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace ciku::testing
{
namespace
{

bool accepts_connections(uint16_t port)
{
    // A successful loopback connect is the readiness test; the connection is closed at once.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Polls until check() holds or ten seconds have passed.
template <typename Check> bool wait_until(Check check)
{
    // Each failed check is followed by a 10 ms sleep, so roughly a thousand checks fit before the
    // ten-second deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!check()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::filesystem::path new_folder()
{
    // The process id keeps concurrent test binaries apart and the counter keeps objects within one
    // binary apart, e.g. ciku_proxy_4242_0, then ciku_proxy_4242_1.
    static std::atomic<int> counter{0};
    auto folder =
        std::filesystem::temp_directory_path() /
        ("ciku_proxy_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1)));
    // Clears a folder of the same name left by an earlier process with the same id, so the logs
    // start empty.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

} // namespace

uint16_t free_loopback_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel choose a free port, which getsockname then reads back; the socket is
    // closed before the proxy binds, and the result stays 0 when any step fails.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

proxy_process::proxy_process(proxy_kind kind, std::string user, std::string password)
    : m_kind(kind), m_user(std::move(user)), m_password(std::move(password)),
      m_folder(new_folder()), m_log(m_folder / "proxy.log")
{
    m_port = free_loopback_port();
    const std::string port = std::to_string(m_port);
    std::vector<std::string> arguments;
    if (kind == proxy_kind::http) {
        const auto config = m_folder / "tinyproxy.conf";
        std::ofstream out(config);
        out << "Port " << port << "\n"
            << "Listen 127.0.0.1\n"
            << "Timeout 30\n"
            << "LogFile \"" << m_log.string() << "\"\n"
            << "LogLevel Info\n"
            << "MaxClients 50\n"
            << "Allow 127.0.0.1\n";
        // Without a user, no BasicAuth line is written and the proxy asks clients for no
        // credentials.
        if (!m_user.empty())
            out << "BasicAuth " << m_user << " " << m_password << "\n";
        arguments = {"tinyproxy", "-d", "-c", config.string()};
    } else {
        arguments = {"microsocks", "-i", "127.0.0.1", "-p", port};
        if (!m_user.empty())
            arguments.insert(arguments.end(), {"-u", m_user, "-P", m_password});
    }

    // Standard output and error go to the log too (microsocks logs there).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = (m_folder / "output.log").string();
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    // Once fd 1 is output.log, this makes fd 2 write to the same file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // posix_spawnp searches PATH for the program name; a non-zero return means the program never
    // ran.
    const int failed = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        m_pid = -1;
        m_why = arguments[0] + " could not be started (scripts/install-deps installs it)";
        return;
    }
    bool ended = false;
    m_running = wait_until([&] {
                    int status = 0;
                    // WNOHANG reaps a child that has already exited without blocking; the check
                    // then returns true to end the polling, and ended keeps m_running false.
                    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                        ended = true;
                        return true;
                    }
                    return accepts_connections(m_port);
                }) &&
                !ended;
    if (ended) {
        // The exited child is already reaped, so m_pid is cleared and stop() will neither signal
        // nor wait on it.
        m_pid = -1;
        m_why = arguments[0] + " ended at once: " + log();
    } else if (!m_running) {
        m_why = arguments[0] + " did not listen on port " + port + ": " + log();
    }
}

proxy_process::~proxy_process()
{
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

std::string proxy_process::address(bool with_credentials) const
{
    std::string credentials;
    if (with_credentials && !m_user.empty())
        credentials = m_user + ":" + m_password + "@";
    return std::string(m_kind == proxy_kind::http ? "http://" : "socks5h://") + credentials +
           "127.0.0.1:" + std::to_string(m_port);
}

std::string proxy_process::log() const
{
    std::string text;
    // Reads the proxy's own log first, then output.log, and joins them into one text.
    for (const auto& file : {m_log, m_folder / "output.log"}) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        text += bytes.str();
    }
    return text;
}

bool proxy_process::wait_for_log(const std::string& text, size_t count) const
{
    return wait_until([&] { return count_in_log(text) >= count; });
}

size_t proxy_process::count_in_log(const std::string& text) const
{
    const std::string all = log();
    size_t count = 0;
    // The search resumes one character past each match, so overlapping occurrences count: "aa" in
    // "aaa" counts 2.
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
        ++count;
    return count;
}

void proxy_process::stop()
{
    // SIGTERM asks the proxy to end and the blocking waitpid reaps it; clearing m_pid makes a
    // second call, e.g. from the destructor, do nothing.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    m_running = false;
}

} // namespace ciku::testing
