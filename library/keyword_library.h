// The keyword library: table ciku in the SQLite file data.mdb in the program home (or, when
// CIKU_LIBRARY names one, in a database on a PostgreSQL server: postgres_library.h), and the
// record of the runs that filled it (schema 2: ciku's domain, site and run_id, the tables runs,
// run_domains and ciku_meta; see run_store.h).
//
// One connection for the whole program, shared by the collectors' workers (inserts), the
// window thread (the count) and the filter worker (queries). Every use of the connection,
// finalizing a statement included, holds the connection's mutex, so any thread may call any
// member at once. Texts cross this interface as GBK; the file holds them as UTF-8. WAL
// journal; a library that another process is writing is waited for (busy time-out 10 s), and
// a stop requested for the statement ends that wait at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ciku
{

class run_view;
class postgres_library;
enum class list_id;
struct rank_word_row;
struct row_origin;
// Which of the two row statements stores a row: site A's rows carry the PC and mobile shares
// of the search volume, sites B and C's do not.
enum class row_form { with_device_volumes, without_device_volumes };

class keyword_library
{
public:
    // busy_timeout: how long a statement waits for another process's write lock.
    explicit keyword_library(std::chrono::milliseconds busy_timeout = std::chrono::seconds(10));
    ~keyword_library();
    keyword_library(const keyword_library&) = delete;
    keyword_library& operator=(const keyword_library&) = delete;

    // Opens an existing library file read-write; never creates one. A schema-1 library (table
    // ciku alone) is brought to schema 2 in one transaction: columns, tables and indexes added,
    // no row rewritten, so a program that knows only schema 1 keeps reading and writing it. False
    // when the file is missing, not a usable library or cannot be upgraded; it then stays closed.
    bool open(const std::filesystem::path& file);
    // Connects to the team library in the PostgreSQL database at uri. False, with the reason in
    // last_error(), when the server is down, refuses us or holds no library there.
    bool open_server(const std::string& uri);
    // Why the last open failed (UTF-8); empty when nothing is known beyond the failure.
    std::string last_error() const;
    void close();
    bool is_open() const;

    // One statement (GBK) in its own transaction: begin, execute, commit; rolled back and
    // false when the statement is rejected or the library is closed. Exactly one statement:
    // text after it (a second statement) is refused. The empty text is refused too. A stop
    // requested through stop, before or while the statement waits for another process's lock,
    // ends it at once: nothing is stored and the result is false. error, when given, receives
    // why a refused statement was refused (the database's message, GBK).
    bool run_sql(const std::string& statement, std::stop_token stop = {},
                 std::string* error = nullptr);

    // Stores one collected row in its own transaction, exactly as run_sql would run the text of
    // insert_statement(row, form, origin) (same values, same types, same refusals), but through a
    // statement prepared once per connection with the values bound, so that a run storing every
    // row does not pay for building, converting and parsing a statement each time. A figure that
    // is not a plain number refuses the row, as the empty statement text would.
    bool store_row(const rank_word_row& row, row_form form, const row_origin* origin = nullptr,
                   std::stop_token stop = {}, std::string* error = nullptr);

    // True while a statement waits for another process to release the library.
    bool waiting_for_another_writer() const { return m_waiting.load(std::memory_order_acquire); }

    // Statements (GBK) run and rows read inside one write transaction. work returns false to
    // roll everything back; so does a statement the database rejects (execute then returns false
    // and the transaction ends rolled back whatever work returns).
    class transaction_scope
    {
    public:
        virtual bool execute(const std::string& statement) = 0;
        // Every column of every row of select, as GBK text; false when the query fails.
        virtual bool select(const std::string& select,
                            std::vector<std::vector<std::string>>& rows) = 0;

    protected:
        ~transaction_scope() = default;
    };
    bool transaction(const std::function<bool(transaction_scope&)>& work);

    // Every column of every row of a SELECT (GBK), read at once; false when the query fails.
    bool select_rows(const std::string& select, std::vector<std::vector<std::string>>& rows);

    // The number of rows of ciku; 0 when the query fails.
    int64_t count_library_rows();

    // Runs a SELECT (GBK) and hands its rows to on_rows in batches of up to batch_rows rows,
    // each row the values of the named columns converted to GBK text (an empty field gives the
    // empty text). A column is found by its name or alias, exactly, else ignoring ASCII case; a
    // name the query has not gives empty values. The connection's lock is held while a batch is
    // read and released while on_rows runs, so on_rows may wait for threads that use the library
    // (rows they store meanwhile may show in later batches). A stop request ends the reading
    // between batches. False when the query fails, the library closes or the reading stops.
    using text_row = std::vector<std::string>;
    bool query(const std::string& select, const std::vector<std::string>& column_names,
               const std::function<void(std::vector<text_row>&&)>& on_rows,
               size_t batch_rows = 2000, std::stop_token stop = {});

    // Makes a new, empty schema-2 library file (the build and `ciku-cli library init`).
    // False, and the file untouched, when it already exists.
    static bool create(const std::filesystem::path& file);
    // Makes schema 2 in the empty PostgreSQL database at uri; false with the reason in error.
    static bool create_on_server(const std::string& uri, std::string& error);

    // Owners of SQLite handles. A statement is finalized before its connection is closed;
    // both are done by the holder of the connection's mutex.
    struct connection_closer {
        void operator()(sqlite3* db) const noexcept;
    };
    struct statement_finalizer {
        void operator()(sqlite3_stmt* statement) const noexcept;
    };
    using connection_ptr = std::unique_ptr<sqlite3, connection_closer>;
    using statement_ptr = std::unique_ptr<sqlite3_stmt, statement_finalizer>;
    // For the tests of a cut-off upgrade: called inside the upgrade's transaction, just before
    // it commits. Null in the program.
    static inline void (*before_upgrade_commit)() = nullptr;

private:
    void close_locked();
    void roll_back_locked();
    // Runs one prepared statement in its own transaction (begin, step, commit), waiting for
    // another process's lock until the busy scope's stop; false, with the database's reason in
    // why, when refused.
    bool run_alone_locked(sqlite3_stmt* statement, std::string& why);
    sqlite3_stmt* prepared_insert_locked(row_form form, bool with_origin);
    // While a statement runs: the stop that ends its wait for another process's lock.
    class busy_scope
    {
    public:
        busy_scope(keyword_library& library, std::stop_token stop);
        ~busy_scope();

    private:
        keyword_library& m_library;
    };
    static bool step_cached(sqlite3_stmt* statement);
    bool query_server(std::unique_lock<std::mutex>& lock, const std::string& sql,
                      const std::vector<std::string>& names,
                      const std::function<void(std::vector<text_row>&&)>& on_rows,
                      size_t batch_rows, std::stop_token stop);

    static int on_busy(void* self, int attempts);

    mutable std::mutex m_mutex;
    // Declared before the statements, so it is closed after them.
    connection_ptr m_db;
    // The server's connection when the library is on PostgreSQL (then m_db stays null).
    std::unique_ptr<postgres_library> m_server;
    std::string m_error;
    // Kept prepared: a transaction per stored row makes these the most frequent statements.
    statement_ptr m_begin;
    statement_ptr m_commit;
    statement_ptr m_rollback;
    // The row inserts of store_row, prepared on first use: [form][with origin].
    statement_ptr m_inserts[2][2];

    // The wait for another process's lock (under m_mutex: set for each statement run).
    std::chrono::milliseconds m_busy_timeout;
    std::stop_token m_busy_stop;
    std::chrono::steady_clock::time_point m_busy_since;
    std::atomic<bool> m_waiting{false};
};

// The library file in a home folder: home / "data.mdb".
std::filesystem::path library_file(const std::filesystem::path& home);

// Makes the home folder when it does not exist and, with with_library, an empty library in it
// when it has none; what exists is left as it is. Empty when the home is ready, else why not
// (UTF-8, naming the folder or file).
std::string make_home(const std::filesystem::path& home, bool with_library);

// Where the library is: the CIKU_LIBRARY value when it is set and not empty (a PostgreSQL URI),
// else the empty text (the file of the home).
std::string library_server();

// Opens the library; on failure shows "data.mdb数据库不存在额" (caption "提示") through view, or,
// for a library on a server, why the server could not be used. False when it failed.
bool open_library(keyword_library& library, const std::filesystem::path& home, run_view& view);
// For a command whose library server could not be used: the reason on standard error, and
// true; false (nothing printed) when the library is the home's file, which keeps its own rules.
bool report_server_failure(const keyword_library& library);
void close_library(keyword_library& library);

// A row of the keyword library as the runs store it: the figures are decimal texts as the
// sites print them, collected_at the local time of storing in the form "2024-05-06 07:08:09".
struct rank_word_row {
    std::string keyword;
    std::string rank;          // the domain's position in the search results
    std::string search_volume; // searches a day (site B: its index figure)
    std::string pc_volume;     // the share searched from computers (site A only)
    std::string mobile_volume; // the share searched from phones (site A only)
    std::string indexed_pages; // pages of the domain the search engine holds
    std::string real_link;     // the ranking page's own address, redirects resolved
    std::string title;         // the ranking page's title
    std::string collected_at;
};
// Where a stored row came from: the domain as domain_key gives it, the site's code ('a', 'b',
// 'c') and the run's id (0: a row stored outside any recorded run, run_id left NULL). Given,
// the statements fill domain, site and run_id too.
struct row_origin {
    std::string domain;
    std::string site;
    int64_t run_id = 0;
};

// The statements that store a row, every single quote inside a text value doubled. The figures
// go in bare; when one of them is not a plain decimal number the statement is the empty text,
// which run_sql refuses like any rejected statement.
std::string insert_with_device_volumes(const rank_word_row& row,
                                       const row_origin* origin = nullptr); // every column
// For sites that report no device split: pc_volume and mobile_volume are left out (NULL).
std::string insert_without_device_volumes(const rank_word_row& row,
                                          const row_origin* origin = nullptr);
// The statement of the given form.
std::string insert_statement(const rank_word_row& row, row_form form,
                             const row_origin* origin = nullptr);

// "数据库共有" count "条数据".
std::string library_count_text(int64_t count);
// Sets 标签_数据库容量 to the count text.
void show_library_count(keyword_library& library, run_view& view);

// The filter query for a filter text (its single quotes doubled).
std::string filter_query(const std::string& filter);
// Rebuilds list from query: headings from the select list, rows in batches of batch_rows
// (the window takes large ones, each a round trip to its thread; ciku-cli, which prints them,
// small ones), columns fitted; 按钮_筛选 disabled meanwhile.
void query_to_list(keyword_library& library, const std::string& query, run_view& view, list_id list,
                   std::stop_token stop = {}, size_t batch_rows = 2000);
// Reads 编辑框_筛选关键词; when it is not empty, query_to_list with its filter query into
// 超级列表框_关键词库展示.
void filter_library(keyword_library& library, run_view& view, std::stop_token stop = {},
                    size_t batch_rows = 2000);

} // namespace ciku
