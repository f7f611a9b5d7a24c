// The private PostgreSQL server the library suites run against: it must come up as root (CI)
// and as a plain user, listen on no TCP port, give each test a database of its own, and go away
// and come back when a test needs a server that is down.
#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <memory>
#include <string>

#include "tests/support/postgres_server.h"

namespace ciku::testing
{
namespace
{

using connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;

connection connect(const std::string& uri)
{
    return connection(PQconnectdb(uri.c_str()), &PQfinish);
}

std::string single_value(PGconn* db, const std::string& query)
{
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(db, query.c_str()), &PQclear);
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) != 1)
        return "(failed: " + std::string(PQerrorMessage(db)) + ")";
    return PQgetvalue(result.get(), 0, 0);
}

TEST(postgres_server, listens_on_its_socket_only)
{
    auto& server = postgres_server::shared();
    ASSERT_TRUE(server.running()) << server.error();
    auto db = connect(server.uri("postgres"));
    ASSERT_EQ(PQstatus(db.get()), CONNECTION_OK) << PQerrorMessage(db.get());
    EXPECT_EQ(single_value(db.get(), "SHOW listen_addresses"), "");
    EXPECT_EQ(single_value(db.get(), "SHOW unix_socket_directories"),
              server.socket_folder().string());
}

TEST(postgres_server, gives_each_test_an_empty_database_of_its_own)
{
    auto& server = postgres_server::shared();
    ASSERT_TRUE(server.running()) << server.error();
    const std::string first = server.fresh_database(), second = server.fresh_database();
    ASSERT_FALSE(first.empty()) << server.error();
    ASSERT_NE(first, second);
    auto db = connect(first);
    ASSERT_EQ(PQstatus(db.get()), CONNECTION_OK) << PQerrorMessage(db.get());
    PQclear(PQexec(db.get(), "CREATE TABLE t (x INTEGER)"));
    auto other = connect(second);
    EXPECT_EQ(single_value(other.get(), "SELECT count(*) FROM pg_tables WHERE tablename = 't'"),
              "0");
}

TEST(postgres_server, refuses_connections_while_stopped_and_serves_again_after_start)
{
    postgres_server server; // its own, so that stopping it disturbs no other test
    ASSERT_TRUE(server.running()) << server.error();
    const std::string uri = server.fresh_database();
    auto before = connect(uri);
    ASSERT_EQ(PQstatus(before.get()), CONNECTION_OK);

    server.stop();
    EXPECT_NE(single_value(before.get(), "SELECT 1"), "1");
    EXPECT_NE(PQstatus(connect(uri).get()), CONNECTION_OK);

    ASSERT_TRUE(server.start()) << server.error();
    auto after = connect(uri);
    ASSERT_EQ(PQstatus(after.get()), CONNECTION_OK) << PQerrorMessage(after.get());
    EXPECT_EQ(single_value(after.get(), "SELECT 1"), "1");
}

} // namespace
} // namespace ciku::testing
