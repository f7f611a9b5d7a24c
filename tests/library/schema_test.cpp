// Schema 2: a library made before it (tests/library/data/schema1.mdb, made by `ciku-cli library
// init` and three stored rows) is upgraded in place when opened, an upgrade cut off by kill -9
// leaves it as it was, and the record of runs kept in the added tables.
#include <gmock/gmock.h>

#include <sqlite3.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "library/keyword_library.h"
#include "library/run_store.h"
#include "tests/library/temp_folder.h"
#include "text/charset.h"

namespace ciku
{
namespace
{

using ::testing::ElementsAre;
using testing::temp_folder;

using table = std::vector<std::vector<std::string>>;

// Rows read past the library's own code (UTF-8; NULL as "<null>"); empty when the query fails.
table raw_rows(const std::filesystem::path& file, const char* sql)
{
    // Opened read-only so that reading can never change the file under test; when opening or
    // preparing fails, the loop never runs and the empty table comes back, while finalize and
    // close still run on whatever handles there are.
    sqlite3* db = nullptr;
    table rows;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK)
        while (sqlite3_step(statement) == SQLITE_ROW) {
            rows.emplace_back();
            // Every column is read as text, so a count(*) comes back as "0" and a NULL column
            // gives a null pointer, stored as "<null>"; the origin columns of an old row thus read
            // as {"<null>", "<null>", "<null>"}.
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                const auto* text = sqlite3_column_text(statement, c);
                rows.back().emplace_back(text ? reinterpret_cast<const char*>(text) : "<null>");
            }
        }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// A statement run past the library's own code, as a program that knows only schema 1 would.
bool raw_exec(const std::filesystem::path& file, const char* sql)
{
    // Success needs both steps: the && stops before exec when the open fails, and close runs
    // either way.
    sqlite3* db = nullptr;
    const bool ok =
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// The ten columns of schema 1 in id order; taken before and after an upgrade, equal tables show
// every old value kept.
constexpr const char* schema_1_rows =
    "select id, keyword, paiming, sousuoliang, pc, mobile, shoulu, trueurl, title, gettime "
    "from ciku order by id";

// Each test copies the schema-1 file into its own temporary home, so every test upgrades a fresh
// copy; m_before is read raw before any library open touches the file.
class old_library : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::copy_file(CIKU_SCHEMA1_LIBRARY, file());
        m_before = raw_rows(file(), schema_1_rows);
        // raw_rows gives an empty table on failure, so checking for the three stored rows keeps a
        // failed read from making the later comparisons with m_before pass on two empty tables.
        ASSERT_EQ(m_before.size(), 3u);
    }
    std::filesystem::path file() const { return library_file(m_home.path()); }

    temp_folder m_home;
    table m_before;
};

TEST_F(old_library, opening_it_adds_schema_2_and_keeps_every_row_as_it_was)
{
    keyword_library library;
    ASSERT_TRUE(library.open(file()));
    library.close();

    EXPECT_EQ(raw_rows(file(), "select value from ciku_meta where key = 'schema'"), table{{"2"}});
    EXPECT_EQ(raw_rows(file(), schema_1_rows), m_before);
    // Row 1 existed before the upgrade, so the added origin columns are null for it.
    EXPECT_EQ(raw_rows(file(), "select domain, site, run_id from ciku where id = 1"),
              (table{{"<null>", "<null>", "<null>"}}));
    EXPECT_EQ(raw_rows(file(), "select name from sqlite_master where type = 'index' and "
                               "name in ('ciku_domain_site_run', 'ciku_keyword') order by name"),
              (table{{"ciku_domain_site_run"}, {"ciku_keyword"}}));
    EXPECT_EQ(raw_rows(file(), "select count(*) from runs"), table{{"0"}});
    EXPECT_EQ(raw_rows(file(), "select count(*) from run_domains"), table{{"0"}});
    EXPECT_EQ(raw_rows(file(), "pragma integrity_check"), table{{"ok"}});

    // Opening it again changes nothing.
    ASSERT_TRUE(library.open(file()));
    // Three rows after the second open: reopening added or dropped none.
    EXPECT_EQ(library.count_library_rows(), 3);
}

TEST_F(old_library, a_program_that_knows_only_schema_1_keeps_reading_and_writing_it)
{
    {
        keyword_library library;
        ASSERT_TRUE(library.open(file()));
    }
    // Its probe, its two insert forms and its filter, exactly as before.
    EXPECT_EQ(raw_rows(file(), "select id, keyword, paiming, sousuoliang, pc, mobile, shoulu, "
                               "trueurl, title, gettime from ciku limit 0"),
              table{});
    // The first schema-1 insert form names pc and mobile; the next one leaves them out, so the
    // columns added by schema 2 must accept rows that name none of them.
    ASSERT_TRUE(raw_exec(file(), "insert into ciku(keyword, paiming, sousuoliang, pc, mobile, "
                                 "shoulu, trueurl, title, gettime) values('新词',1,2,3,4,5,"
                                 "'http://n.com/','T','2026-12-12 10:00:00')"));
    ASSERT_TRUE(raw_exec(file(), "insert into ciku(keyword, paiming, sousuoliang, shoulu, trueurl, "
                                 "title, gettime) values('新词二',1,2,5,'http://n.com/','T',"
                                 "'2026-12-12 10:00:00')"));
    // Neither old insert names an origin, so both rows keep a null run_id.
    EXPECT_EQ(raw_rows(file(), "select keyword, run_id from ciku where keyword like '%新词%' "
                               "order by id"),
              (table{{"新词", "<null>"}, {"新词二", "<null>"}}));
}

TEST_F(old_library, an_upgrade_killed_before_it_commits_leaves_the_file_as_it_was)
{
    // The child writes one byte when it reaches the hook; the parent's blocking read waits for it,
    // so the kill lands only while the upgrade stands just before its commit.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Everything of the upgrade is done but the commit: say so, then wait to be killed.
        static int report_fd;
        // The hook lambda captures nothing, so the pipe's write end reaches it through a static
        // variable.
        report_fd = ready[1];
        keyword_library::before_upgrade_commit = [] {
            const char byte = 'u';
            // A failed write exits with status 5 instead of waiting; the child then ends by exit,
            // not by signal, and the WIFSIGNALED check fails.
            if (::write(report_fd, &byte, 1) != 1)
                ::_exit(5);
            // Pausing forever keeps the upgrade's transaction open until SIGKILL ends the process.
            for (;;)
                ::pause();
        };
        keyword_library library;
        // The exit below is reached only if the hook never ran; the child's write end then closes,
        // the parent's read returns 0, not 1, and the assertion reports that the commit was never
        // reached.
        library.open(file());
        ::_exit(3);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child never reached the commit";
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Ended by a signal, so the child died inside the upgrade and did not return from open.
    ASSERT_TRUE(WIFSIGNALED(status));

    // None of the tables or the index that schema 2 adds exists, and ciku keeps exactly its ten
    // schema-1 columns.
    EXPECT_EQ(raw_rows(file(), "select count(*) from sqlite_master where name in ('runs', "
                               "'run_domains', 'ciku_meta', 'ciku_domain_site_run')"),
              table{{"0"}});
    EXPECT_EQ(raw_rows(file(), "select count(*) from pragma_table_info('ciku')"), table{{"10"}});
    EXPECT_EQ(raw_rows(file(), schema_1_rows), m_before);
    EXPECT_EQ(raw_rows(file(), "pragma integrity_check"), table{{"ok"}});

    // The next open upgrades it.
    keyword_library library;
    ASSERT_TRUE(library.open(file()));
    library.close();
    // ciku_meta holds a single row, the schema value "2".
    EXPECT_EQ(raw_rows(file(), "select value from ciku_meta"), table{{"2"}});
}

TEST(new_library, init_makes_schema_2_and_the_insert_forms_fill_the_origin_when_given)
{
    temp_folder home;
    const auto file = library_file(home.path());
    ASSERT_TRUE(keyword_library::create(file));
    EXPECT_EQ(raw_rows(file, "select value from ciku_meta where key = 'schema'"), table{{"2"}});

    // The fields in the order the inserts below show: keyword, rank 3, search volume 120, pc 80,
    // mobile 40, indexed pages 56, URL, title, time.
    rank_word_row row{
        "it's", "3", "120", "80", "40", "56", "http://a.com/x", "T", "2026-12-12 10:00:00"};
    const row_origin origin{"www.a.com", "a", 7};
    // The quote in the keyword is doubled ('it''s') inside the SQL literal, and numeric fields go
    // in unquoted.
    EXPECT_EQ(insert_with_device_volumes(row, &origin),
              "insert into ciku(keyword, paiming, sousuoliang, pc, mobile, shoulu, trueurl, title, "
              "gettime, domain, site, run_id) values('it''s',3,120,80,40,56,'http://a.com/x','T',"
              "'2026-12-12 10:00:00','www.a.com','a',7)");
    // A run id of 0 is written as null, as the expected statement shows.
    const row_origin outside_a_run{"b.com", "b", 0};
    EXPECT_EQ(insert_without_device_volumes(row, &outside_a_run),
              "insert into ciku(keyword, paiming, sousuoliang, shoulu, trueurl, title, gettime, "
              "domain, site, run_id) values('it''s',3,120,56,'http://a.com/x','T',"
              "'2026-12-12 10:00:00','b.com','b',null)");

    keyword_library library;
    ASSERT_TRUE(library.open(file));
    ASSERT_TRUE(library.run_sql(insert_with_device_volumes(row, &origin)));
    ASSERT_TRUE(library.run_sql(insert_without_device_volumes(row, &outside_a_run)));
    library.close();
    // The second row's pc is null because its insert form leaves out the device volumes.
    EXPECT_EQ(
        raw_rows(file, "select keyword, pc, domain, site, run_id from ciku order by id"),
        (table{{"it's", "80", "www.a.com", "a", "7"}, {"it's", "<null>", "b.com", "b", "<null>"}}));
}

TEST(domain_key, compares_hosts_lower_cased_and_keeps_www_apart)
{
    EXPECT_EQ(domain_key("http://WWW.A.com/x"), "www.a.com");
    EXPECT_EQ(domain_key("www.A.com"), "www.a.com");
    EXPECT_EQ(domain_key("https://a.com:8080/"), "a.com");
    EXPECT_EQ(domain_key(" a.com "), "a.com");
    EXPECT_NE(domain_key("www.a.com"), domain_key("a.com"));
}

// Each test works on a newly created schema-2 library of its own.
class run_records : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(keyword_library::create(library_file(m_home.path())));
        ASSERT_TRUE(library.open(library_file(m_home.path())));
    }
    table run_domain_rows(int64_t run)
    {
        table rows;
        library.select_rows("select position, domain, state, rows, pages, attempt from run_domains "
                            "where run_id = " +
                                std::to_string(run) + " order by position",
                            rows);
        return rows;
    }

    temp_folder m_home;
    keyword_library library;
};

// record_run lists the three domains at positions 1 to 3, all pending with attempt 0, and marks
// the run running under this_worker().
TEST_F(run_records, a_run_its_queue_and_each_domain_outcome_are_recorded)
{
    const auto run =
        record_run(library, "a", {"www.A.com", "b.com", "it's.com"}, "2026-12-12 10:00:00");
    ASSERT_TRUE(run);
    auto info = find_run(library, *run);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->site, "a");
    EXPECT_EQ(info->state, run_state::running);
    EXPECT_EQ(info->worker, this_worker());

    ASSERT_TRUE(start_run_domain(library, *run, {1, "www.A.com", domain_state::pending}));
    ASSERT_TRUE(finish_run_domain(library, *run, 1, domain_state::done, 25, 1, ""));
    ASSERT_TRUE(start_run_domain(library, *run, {2, "b.com", domain_state::pending}));
    EXPECT_EQ(run_domain_rows(*run), (table{{"1", "www.A.com", "done", "25", "1", "1"},
                                            {"2", "b.com", "working", "0", "0", "1"},
                                            {"3", "it's.com", "pending", "0", "0", "0"}}));

    ASSERT_TRUE(finish_run(library, *run, run_state::stopped, "2026-12-12 10:05:00"));
    // A later end does not overwrite the first.
    ASSERT_TRUE(finish_run(library, *run, run_state::done, "2026-12-12 10:06:00"));
    info = find_run(library, *run);
    EXPECT_EQ(info->state, run_state::stopped);
    EXPECT_EQ(info->ended, "2026-12-12 10:05:00");
    EXPECT_EQ(latest_stopped_run(library, "a"), run);
    EXPECT_EQ(latest_stopped_run(library, "b"), std::nullopt);

    // unfinished_domains returns the working and pending domains in position order and leaves out
    // the done one.
    const auto left = unfinished_domains(library, *run);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].position, 2);
    EXPECT_EQ(left[0].state, domain_state::working);
    EXPECT_EQ(left[1].domain, "it's.com");
}

TEST_F(run_records, collecting_a_cut_off_domain_again_removes_its_rows_of_that_run_only)
{
    const auto run = record_run(library, "a", {"a.com", "b.com"}, "2026-12-12 10:00:00");
    const auto other = record_run(library, "a", {"a.com"}, "2026-12-12 11:00:00");
    ASSERT_TRUE(run && other);
    auto store = [&](const char* keyword, const char* domain, int64_t id) {
        rank_word_row row{keyword, "1", "2", "3", "4", "5", "http://x/", "T", "2026-12-12"};
        const row_origin origin{domain, "a", id};
        ASSERT_TRUE(library.run_sql(insert_with_device_volumes(row, &origin)));
    };
    store("k1", "a.com", *run);
    store("k2", "b.com", *run);
    store("k3", "a.com", *other);

    ASSERT_TRUE(start_run_domain(library, *run, {1, "http://A.com/", domain_state::working}));
    table rows;
    library.select_rows("select keyword from ciku order by id", rows);
    EXPECT_EQ(rows, (table{{"k2"}, {"k3"}}));
    // Attempt 1: the rows are removed even on a domain's first start.
    EXPECT_EQ(run_domain_rows(*run)[0][5], "1");
}

TEST_F(run_records, a_run_whose_process_died_counts_as_stopped)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child records a run of site b on its own connection and exits; status 0 tells that
        // both the open and the record succeeded.
        keyword_library own;
        ::_exit(own.open(library_file(m_home.path())) &&
                        record_run(own, "b", {"a.com"}, "2026-12-12 10:00:00")
                    ? 0
                    : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const auto mine = record_run(library, "b", {"b.com"}, "2026-12-12 10:01:00");
    ASSERT_TRUE(mine);

    // The dead process's run is stopped and resumable; this live process's run keeps running.
    const auto stopped = latest_stopped_run(library, "b");
    ASSERT_TRUE(stopped);
    EXPECT_NE(*stopped, *mine);
    EXPECT_EQ(find_run(library, *stopped)->state, run_state::stopped);
    EXPECT_EQ(find_run(library, *mine)->state, run_state::running);
}

} // namespace
} // namespace ciku
