// A private PostgreSQL server for the suites that need a real one: Debian's postgresql package
// (initdb and pg_ctl from /usr/lib/postgresql/15/bin), a data folder under the system's
// temporary folder, listening on a Unix socket in that folder only (no TCP), trust
// authentication for one superuser role, "ciku". It is stopped and its folder removed when the
// object is destroyed.
//
// PostgreSQL refuses to run as root, and the tests do run as root on CI: as root the server's
// programs run as Debian's unprivileged "postgres" user, which is given the temporary folder;
// otherwise they run as the current user.
//
//     auto& server = postgres_server::shared();      // started once per test binary
//     ASSERT_TRUE(server.running()) << server.error();
//     std::string uri = server.fresh_database();     // an empty database of its own
//     // uri: "postgresql:///ciku_3?host=/tmp/ciku-pg-XXXXXX&user=ciku"
//
// Every member may be called from any thread.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace ciku::testing
{

class postgres_server
{
public:
    // Makes the data folder and starts the server; running() tells whether that worked, and
    // error() why not.
    postgres_server();
    ~postgres_server();
    postgres_server(const postgres_server&) = delete;
    postgres_server& operator=(const postgres_server&) = delete;

    // One server for the whole test binary, started on first use.
    static postgres_server& shared();

    bool running() const { return m_running; }
    const std::string& error() const { return m_error; }

    // The libpq connection URI of a database of this server.
    std::string uri(const std::string& database) const;
    // Creates a new, empty database and returns its URI; the empty text when that failed (then
    // error() says why).
    std::string fresh_database();

    // Stops the server at once (clients lose their connections) and starts it again, for the
    // tests of a server that goes away. start() is false when it did not come up.
    void stop();
    bool start();

    // The folder of the server's socket (the libpq host).
    const std::filesystem::path& socket_folder() const { return m_folder; }

private:
    bool run_as_server_user(const std::vector<std::string>& arguments);

    std::mutex m_mutex;
    std::filesystem::path m_folder;
    bool m_running = false;
    std::string m_error;
    int m_next_database = 0;
    bool m_as_root = false;
    unsigned m_uid = 0, m_gid = 0;
};

} // namespace ciku::testing
