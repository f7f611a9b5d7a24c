// The keyword library on a PostgreSQL server (the team library), reached through libpq: the
// same schema 2 and the same statements as the SQLite file, with the few places where the two
// dialects differ translated here. keyword_library owns one of these when CIKU_LIBRARY names a
// server; it calls it under its own mutex, so nothing here locks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct pg_conn;

namespace ciku
{

class postgres_library
{
public:
    ~postgres_library();

    // Connects to uri and checks that the database holds a schema-2 library. False with the
    // reason in error (UTF-8) when the server is down, refuses us or the database is empty.
    bool connect(const std::string& uri, std::string& error);

    // Statements and queries take UTF-8 text in our SQL; values come back as UTF-8, NULL as
    // the empty text. The column names of a query come back in names when asked for.
    bool execute(const std::string& statement);
    bool select(const std::string& query, std::vector<std::vector<std::string>>& rows,
                std::vector<std::string>* names = nullptr);
    bool begin();
    bool commit();
    void roll_back();

    // The database's own message about the last failure (UTF-8).
    std::string last_error() const;

    // Creates schema 2 in the empty database at uri. False with the reason when the server
    // cannot be reached, the database already holds a library, or a statement fails.
    static bool create(const std::string& uri, std::string& error);

private:
    bool command(const char* sql);
    // A connection the server dropped (restarted, or cut off for a while) is made again before
    // the next statement outside a transaction (and when a begin is refused), so a long-running
    // program outlives a restart of the server; inside a transaction it is not: the
    // transaction has failed.
    void reconnect_if_lost();
    pg_conn* m_db = nullptr;
    bool m_in_transaction = false;
};

// Our SQL as PostgreSQL must read it. LIKE becomes a case-insensitive match that folds ASCII
// letters only and knows no escape character, as the embedded library's LIKE does; text inside
// quotes is left alone.
std::string postgres_dialect(const std::string& sql);

// True when a CIKU_LIBRARY value names a PostgreSQL server (a postgresql:// or postgres:// URI).
bool is_server_uri(const std::string& location);

} // namespace ciku
