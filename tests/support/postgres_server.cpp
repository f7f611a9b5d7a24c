/*
 * Runs a throwaway PostgreSQL server for tests. The constructor makes a temporary folder, hands it
 * to the postgres user when running as root, runs initdb in it and starts the server; the
 * destructor stops the server and deletes the folder. Every server program goes through
 * run_as_server_user, which forks, drops privileges when needed and sends output to commands.log,
 * which failures then quote into m_error. m_mutex guards m_running, m_error and the database
 * counter, and start(), stop() and fresh_database() each take it.
 */
#include "tests/support/postgres_server.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <libpq-fe.h>

namespace ciku::testing
{
namespace
{

const std::filesystem::path server_programs = "/usr/lib/postgresql/15/bin";

std::string read_file(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

postgres_server::postgres_server()
{
    std::lock_guard lock(m_mutex);
    if (!std::filesystem::exists(server_programs / "initdb")) {
        m_error = "PostgreSQL's server programs are not installed (" +
                  (server_programs / "initdb").string() + " is missing): run scripts/install-deps";
        return;
    }
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern lives in a writable
    // string that afterwards holds the name of the folder it made.
    std::string pattern = (std::filesystem::temp_directory_path() / "ciku-pg-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        m_error = "cannot make a temporary folder for the server";
        return;
    }
    m_folder = pattern;
    // Set before initdb runs, because run_as_server_user drops to m_uid and m_gid only when this
    // is true.
    m_as_root = ::geteuid() == 0;
    if (m_as_root) {
        const passwd* user = ::getpwnam("postgres");
        if (!user) {
            m_error = "running as root and there is no \"postgres\" user to run the server as: "
                      "install Debian's postgresql package (scripts/install-deps)";
            return;
        }
        m_uid = user->pw_uid;
        m_gid = user->pw_gid;
        // The folder must belong to the postgres user, or initdb, running as that user, could not
        // create the data folder inside it.
        if (::chown(m_folder.c_str(), m_uid, m_gid) != 0) {
            m_error = "cannot hand " + m_folder.string() + " to the postgres user";
            return;
        }
    }
    if (!run_as_server_user({(server_programs / "initdb").string(), "-D",
                             (m_folder / "data").string(), "-U", "ciku", "-A", "trust", "-E",
                             "UTF8", "--locale=C", "--no-sync", "--no-instructions"})) {
        m_error = "initdb failed: " + read_file(m_folder / "commands.log");
        return;
    }
    // start() takes m_mutex itself, so the lock is released for the call and taken again so that
    // the lock_guard's unlock at the end still has a lock to release.
    m_mutex.unlock();
    start();
    m_mutex.lock();
}

postgres_server::~postgres_server()
{
    stop();
    std::error_code ignored;
    // m_folder stays empty when mkdtemp failed, and then there is nothing to remove.
    if (!m_folder.empty())
        std::filesystem::remove_all(m_folder, ignored);
}

postgres_server& postgres_server::shared()
{
    static postgres_server server;
    return server;
}

bool postgres_server::start()
{
    // A second start while the server runs does nothing and reports success.
    std::lock_guard lock(m_mutex);
    if (m_running)
        return true;
    // No TCP at all; the socket in our own folder; durability is not wanted for test data.
    const std::string options = "-c listen_addresses='' -c unix_socket_directories='" +
                                m_folder.string() +
                                "' -c fsync=off -c synchronous_commit=off -c full_page_writes=off";
    if (!run_as_server_user({(server_programs / "pg_ctl").string(), "-D",
                             (m_folder / "data").string(), "-l", (m_folder / "server.log").string(),
                             "-w", "-s", "-o", options, "start"})) {
        m_error = "the PostgreSQL server did not start: " + read_file(m_folder / "commands.log") +
                  read_file(m_folder / "server.log");
        return false;
    }
    m_running = true;
    return true;
}

void postgres_server::stop()
{
    std::lock_guard lock(m_mutex);
    if (!m_running)
        return;
    run_as_server_user({(server_programs / "pg_ctl").string(), "-D", (m_folder / "data").string(),
                        "-w", "-s", "-m", "immediate", "stop"});
    m_running = false;
}

std::string postgres_server::uri(const std::string& database) const
{
    return "postgresql:///" + database + "?host=" + m_folder.string() + "&user=ciku";
}

std::string postgres_server::fresh_database()
{
    std::string name;
    {
        std::lock_guard lock(m_mutex);
        if (!m_running)
            return {};
        // The number is taken under the lock so that concurrent callers get distinct names
        // (ciku_1, ciku_2, ...); the connection and CREATE DATABASE then run without holding the
        // lock. The name is built only from the prefix and digits, so it goes into the SQL
        // unquoted.
        name = "ciku_" + std::to_string(++m_next_database);
    }
    // The new database is created from a connection to the "postgres" database.
    PGconn* connection = ::PQconnectdb(uri("postgres").c_str());
    std::string failure;
    if (::PQstatus(connection) != CONNECTION_OK) {
        failure = ::PQerrorMessage(connection);
    } else {
        PGresult* result = ::PQexec(connection, ("CREATE DATABASE " + name).c_str());
        if (::PQresultStatus(result) != PGRES_COMMAND_OK)
            failure = ::PQerrorMessage(connection);
        ::PQclear(result);
    }
    ::PQfinish(connection);
    if (!failure.empty()) {
        std::lock_guard lock(m_mutex);
        m_error = "cannot create database " + name + ": " + failure;
        return {};
    }
    return uri(name);
}

// Runs one of the server's programs and waits for it; its output goes to commands.log in the
// folder. As root, the child drops to the postgres user before it runs anything.
bool postgres_server::run_as_server_user(const std::vector<std::string>& arguments)
{
    // argv and both path strings are built before fork, because the child may only make
    // async-signal-safe calls and so must not allocate.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const std::string log = (m_folder / "commands.log").string();
    const std::string folder = m_folder.string();

    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (m_as_root &&
            (::setgroups(0, nullptr) != 0 || ::setgid(m_gid) != 0 || ::setuid(m_uid) != 0))
            ::_exit(126);
        if (::chdir(folder.c_str()) != 0)
            ::_exit(126);
        // If the log cannot be opened, the program still runs and writes to the inherited outputs.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::close(out);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it, so the result reflects the child's real exit
    // status.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace ciku::testing
