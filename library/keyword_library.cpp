// The keyword library's connection, statements and count (see keyword_library.h).
#include "library/keyword_library.h"

#include <algorithm>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "library/postgres_library.h"
#include "library/sql_text.h"
#include "run/run_view.h"
#include "text/charset.h"

namespace ciku
{
namespace
{

// The columns as the browser lists them; the figures take numbers, the rest text.
constexpr const char* create_table_sql =
    "create table ciku ("
    "id integer primary key autoincrement, "
    "keyword text, paiming integer, sousuoliang integer, pc integer, mobile integer, "
    "shoulu integer, trueurl text, title text, gettime text)";

// What schema 2 adds to table ciku alone, in order. Each statement only adds: the columns come
// in NULL on the rows already there (nothing rewritten), and the indexes serve the run queries
// (one domain's rows of one site and run) and the keyword comparisons.
constexpr const char* schema_2_additions[] = {
    "alter table ciku add column domain text",
    "alter table ciku add column site text",
    "alter table ciku add column run_id integer",
    "create table runs (id integer primary key, site text, started text, ended text, "
    "state text, worker text)",
    "create table run_domains (run_id integer not null, position integer not null, domain text, "
    "state text, rows integer, pages integer, reason text, worker text, lease_until integer, "
    "attempt integer, primary key (run_id, position))",
    "create table ciku_meta (key text primary key, value text)",
    "create index ciku_domain_site_run on ciku(domain, site, run_id)",
    "create index ciku_keyword on ciku(keyword)",
    "create index runs_site_state on runs(site, state)",
    "insert into ciku_meta(key, value) values('schema', '2')",
};

// Preparing this proves that the file is a database and that ciku has every column.
constexpr const char* probe_sql = "select id, keyword, paiming, sousuoliang, pc, mobile, shoulu, "
                                  "trueurl, title, gettime from ciku limit 0";

bool exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A refused statement: why, in the database's words, into error (GBK) when given; false.
bool refused(const std::string& why, std::string* error)
{
    if (error)
        *error = utf8_to_gbk_text(why);
    return false;
}

bool only_blanks(const char* tail)
{
    for (; tail && *tail; ++tail)
        if (*tail != ' ' && *tail != '\t' && *tail != '\n' && *tail != '\r' && *tail != ';')
            return false;
    return true;
}

// Settings every connection gets: WAL so that readers and the writer do not block each
// other, and commits that survive a killed process without an fsync per transaction. (How
// long to wait for other writers is the busy handler's business.)
bool configure(sqlite3* db)
{
    sqlite3_extended_result_codes(db, 1);
    return exec(db, "pragma journal_mode=wal") && exec(db, "pragma synchronous=normal");
}

// The schema the library declares: 1 for a library without ciku_meta (table ciku alone).
int schema_version(sqlite3* db)
{
    sqlite3_stmt* raw = nullptr;
    int version = 1;
    const bool prepared = sqlite3_prepare_v2(db, "select value from ciku_meta where key = 'schema'",
                                             -1, &raw, nullptr) == SQLITE_OK;
    const keyword_library::statement_ptr statement(raw);
    if (prepared && sqlite3_step(statement.get()) == SQLITE_ROW)
        version = sqlite3_column_int(statement.get(), 0);
    return version;
}

bool add_schema_2(sqlite3* db)
{
    for (const char* statement : schema_2_additions)
        if (!exec(db, statement))
            return false;
    return true;
}

// Brings a schema-1 library to schema 2 in one transaction, so a process killed halfway leaves
// the file as it was. The version is read again inside the transaction: two programs opening
// the same old library at once upgrade it once.
bool upgrade_to_schema_2(sqlite3* db)
{
    if (schema_version(db) >= 2)
        return true;
    if (!exec(db, "begin immediate"))
        return false;
    bool ok = schema_version(db) >= 2 || add_schema_2(db);
    if (ok && keyword_library::before_upgrade_commit)
        keyword_library::before_upgrade_commit();
    ok = ok && exec(db, "commit");
    if (!ok && !sqlite3_get_autocommit(db))
        exec(db, "rollback");
    return ok;
}

} // namespace

void keyword_library::connection_closer::operator()(sqlite3* db) const noexcept
{
    sqlite3_close_v2(db);
}

void keyword_library::statement_finalizer::operator()(sqlite3_stmt* statement) const noexcept
{
    sqlite3_finalize(statement);
}

keyword_library::keyword_library(std::chrono::milliseconds busy_timeout)
    : m_busy_timeout(busy_timeout)
{
}

// Called by SQLite, on the thread that runs a statement (so under m_mutex), while another
// process holds the lock the statement needs: waits a moment and asks SQLite to try again,
// until the busy time-out has passed or a stop is requested; a stop wakes the wait at once.
int keyword_library::on_busy(void* self, int attempts)
{
    auto& library = *static_cast<keyword_library*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (attempts == 0)
        library.m_busy_since = now;
    if (library.m_busy_stop.stop_requested() ||
        now - library.m_busy_since >= library.m_busy_timeout) {
        library.m_waiting.store(false, std::memory_order_release);
        return 0;
    }
    library.m_waiting.store(true, std::memory_order_release);
    std::mutex pause_mutex;
    std::unique_lock pause(pause_mutex);
    std::condition_variable_any().wait_for(pause, library.m_busy_stop,
                                           std::chrono::milliseconds(attempts < 20 ? 1 : 5),
                                           [] { return false; });
    return library.m_busy_stop.stop_requested() ? 0 : 1;
}

keyword_library::~keyword_library()
{
    close();
}

bool keyword_library::open(const std::filesystem::path& file)
{
    std::lock_guard lock(m_mutex);
    close_locked();
    m_error.clear();

    connection_ptr db;
    {
        sqlite3* opened = nullptr;
        // Read-write only, never create: a missing file is a missing library.
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
        const int result = sqlite3_open_v2(file.c_str(), &opened, flags, nullptr);
        db.reset(opened);
        if (result != SQLITE_OK)
            return false;
    }
    m_busy_stop = {};
    sqlite3_busy_handler(db.get(), &keyword_library::on_busy, this);
    // The journal settings are wishes here, not conditions: a library that another program
    // keeps in another journal mode is still a library.
    configure(db.get());
    bool usable = !sqlite3_db_readonly(db.get(), "main");
    if (usable) {
        sqlite3_stmt* probe = nullptr;
        usable = sqlite3_prepare_v2(db.get(), probe_sql, -1, &probe, nullptr) == SQLITE_OK;
        const statement_ptr finalized_here(probe);
    }
    if (!usable || !upgrade_to_schema_2(db.get()))
        return false;
    // No memory-mapped reads: the pages a filter over a big library reads would all count as
    // the program's own memory for as long as the library is open. A checkpoint (with its
    // fsync) every 10,000 pages rather than every 1,000 keeps the one-transaction-per-row
    // stores fast.
    exec(db.get(), "pragma cache_size=-4096");
    exec(db.get(), "pragma mmap_size=0");
    exec(db.get(), "pragma wal_autocheckpoint=10000");

    m_db = std::move(db);
    auto prepare = [this](const char* sql) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v3(m_db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        return statement_ptr(statement);
    };
    m_begin = prepare("begin immediate");
    m_commit = prepare("commit");
    m_rollback = prepare("rollback");
    if (!m_begin || !m_commit || !m_rollback) {
        close_locked();
        return false;
    }
    return true;
}

bool keyword_library::open_server(const std::string& uri)
{
    std::lock_guard lock(m_mutex);
    close_locked();
    m_error.clear();
    if (!is_server_uri(uri)) {
        m_error = "CIKU_LIBRARY is neither empty nor a postgresql:// address";
        return false;
    }
    auto server = std::make_unique<postgres_library>();
    if (!server->connect(uri, m_error))
        return false;
    m_server = std::move(server);
    return true;
}

std::string keyword_library::last_error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

bool keyword_library::create_on_server(const std::string& uri, std::string& error)
{
    return postgres_library::create(uri, error);
}

void keyword_library::close()
{
    std::lock_guard lock(m_mutex);
    close_locked();
}

void keyword_library::close_locked()
{
    for (auto& by_origin : m_inserts)
        for (auto& insert : by_origin)
            insert.reset();
    m_begin.reset();
    m_commit.reset();
    m_rollback.reset();
    m_server.reset();
    m_db.reset();
}

bool keyword_library::is_open() const
{
    std::lock_guard lock(m_mutex);
    return m_db != nullptr || m_server != nullptr;
}

bool keyword_library::step_cached(sqlite3_stmt* statement)
{
    const int result = sqlite3_step(statement);
    sqlite3_reset(statement);
    return result == SQLITE_DONE;
}

void keyword_library::roll_back_locked()
{
    // A failed statement may already have ended the transaction (SQLite rolls back by itself
    // on some errors); either way none is left open.
    if (!sqlite3_get_autocommit(m_db.get()) && !step_cached(m_rollback.get()))
        exec(m_db.get(), "rollback");
}

bool keyword_library::run_sql(const std::string& statement, std::stop_token stop,
                              std::string* error)
{
    auto refuse = [error](const std::string& why) { return refused(why, error); };
    try {
        if (statement.empty())
            return refuse("empty statement");
        const std::string sql = sql_utf8(statement);
        std::lock_guard lock(m_mutex);
        if (m_server) {
            if (stop.stop_requested())
                return false;
            if (!m_server->begin())
                return refuse(m_server->last_error());
            if (m_server->execute(sql) && m_server->commit())
                return true;
            std::string why = m_server->last_error();
            m_server->roll_back();
            return refuse(why);
        }
        if (!m_db)
            return refuse("the library is not open");
        if (stop.stop_requested())
            return false;
        const busy_scope waiting(*this, std::move(stop));
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        const bool prepared =
            sqlite3_prepare_v2(m_db.get(), sql.data(), static_cast<int>(sql.size()), &raw, &tail) ==
            SQLITE_OK;
        const statement_ptr prepared_statement(raw);
        if (!prepared)
            return refuse(sqlite3_errmsg(m_db.get()));
        if (!prepared_statement)
            return refuse("empty statement");
        if (!only_blanks(tail))
            return refuse("more than one statement");
        std::string why;
        return run_alone_locked(prepared_statement.get(), why) || refuse(why);
    } catch (const std::exception& failure) {
        return refuse(failure.what());
    }
}

namespace
{

// Every column of every row of a query, as GBK text (NULL gives the empty text).
bool read_all_rows(sqlite3* db, const std::string& select_gbk,
                   std::vector<std::vector<std::string>>& rows)
{
    const std::string sql = sql_utf8(select_gbk);
    sqlite3_stmt* raw = nullptr;
    const int prepared_result =
        sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    const keyword_library::statement_ptr prepared(raw);
    if (prepared_result != SQLITE_OK || !prepared)
        return false;
    const int columns = sqlite3_column_count(prepared.get());
    int result;
    while ((result = sqlite3_step(prepared.get())) == SQLITE_ROW) {
        std::vector<std::string> row(static_cast<size_t>(columns));
        for (int c = 0; c < columns; ++c)
            if (const auto* value =
                    reinterpret_cast<const char*>(sqlite3_column_text(prepared.get(), c)))
                row[static_cast<size_t>(c)] = sql_gbk(std::string_view(
                    value, static_cast<size_t>(sqlite3_column_bytes(prepared.get(), c))));
        rows.push_back(std::move(row));
    }
    return result == SQLITE_DONE;
}

// One statement, exactly, run to its end.
bool execute_one(sqlite3* db, const std::string& statement_gbk)
{
    const std::string sql = sql_utf8(statement_gbk);
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    bool ok =
        sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail) == SQLITE_OK;
    const keyword_library::statement_ptr prepared(raw);
    ok = ok && prepared && only_blanks(tail);
    if (ok) {
        int result;
        while ((result = sqlite3_step(prepared.get())) == SQLITE_ROW) {
        }
        ok = result == SQLITE_DONE;
    }
    return ok;
}

} // namespace

bool keyword_library::transaction(const std::function<bool(transaction_scope&)>& work)
{
    // The scope remembers a failed statement, so work cannot commit half of its changes.
    struct scope final : transaction_scope {
        sqlite3* db;
        bool failed = false;
        explicit scope(sqlite3* d) : db(d) {}
        bool execute(const std::string& statement) override
        {
            if (!failed && !execute_one(db, statement))
                failed = true;
            return !failed;
        }
        bool select(const std::string& query, std::vector<std::vector<std::string>>& rows) override
        {
            if (!failed && !read_all_rows(db, query, rows))
                failed = true;
            return !failed;
        }
    };
    struct server_scope final : transaction_scope {
        postgres_library& db;
        bool failed = false;
        explicit server_scope(postgres_library& d) : db(d) {}
        bool execute(const std::string& statement) override
        {
            if (!failed && !db.execute(sql_utf8(statement)))
                failed = true;
            return !failed;
        }
        bool select(const std::string& query, std::vector<std::vector<std::string>>& rows) override
        {
            std::vector<std::vector<std::string>> utf8_rows;
            if (!failed && !db.select(sql_utf8(query), utf8_rows))
                failed = true;
            for (auto& row : utf8_rows) {
                for (auto& value : row)
                    value = sql_gbk(value);
                rows.push_back(std::move(row));
            }
            return !failed;
        }
    };
    try {
        std::lock_guard lock(m_mutex);
        if (m_server) {
            if (!m_server->begin())
                return false;
            server_scope s(*m_server);
            bool ok = false;
            try {
                ok = work(s) && !s.failed;
            } catch (const std::exception&) {
                ok = false;
            }
            if (ok && m_server->commit())
                return true;
            m_server->roll_back();
            return false;
        }
        if (!m_db)
            return false;
        if (!step_cached(m_begin.get())) {
            roll_back_locked();
            return false;
        }
        scope s(m_db.get());
        bool ok = false;
        try {
            ok = work(s) && !s.failed;
        } catch (const std::exception&) {
            ok = false;
        }
        if (ok && step_cached(m_commit.get()))
            return true;
        roll_back_locked();
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

bool keyword_library::select_rows(const std::string& select,
                                  std::vector<std::vector<std::string>>& rows)
{
    try {
        std::lock_guard lock(m_mutex);
        if (m_server) {
            std::vector<std::vector<std::string>> utf8_rows;
            if (!m_server->select(sql_utf8(select), utf8_rows))
                return false;
            for (auto& row : utf8_rows) {
                for (auto& value : row)
                    value = sql_gbk(value);
                rows.push_back(std::move(row));
            }
            return true;
        }
        return m_db && read_all_rows(m_db.get(), select, rows);
    } catch (const std::exception&) {
        return false;
    }
}

int64_t keyword_library::count_library_rows()
{
    std::string total;
    query("select count(id) as total from ciku", {"total"}, [&total](std::vector<text_row>&& rows) {
        // A later record replaces an earlier one.
        if (!rows.empty())
            total = std::move(rows.back().front());
    });
    int64_t count = 0;
    std::from_chars(total.data(), total.data() + total.size(), count);
    return count;
}

bool keyword_library::query(const std::string& select, const std::vector<std::string>& column_names,
                            const std::function<void(std::vector<text_row>&&)>& on_rows,
                            size_t batch_rows, std::stop_token stop)
{
    // Finalized under the connection's lock, whichever way the reading ends.
    statement_ptr prepared;
    auto finalize = [&] {
        std::lock_guard lock(m_mutex);
        prepared.reset();
    };
    try {
        const std::string sql = sql_utf8(select);
        std::vector<std::string> names;
        names.reserve(column_names.size());
        for (const auto& name : column_names)
            names.push_back(sql_utf8(name));

        // Fields are read by name: each wanted name's result column, -1 when there is none
        // (its cells stay empty).
        std::vector<int> index(names.size(), -1);
        {
            std::unique_lock lock(m_mutex);
            if (m_server)
                return query_server(lock, sql, names, on_rows, batch_rows, stop);
            if (!m_db)
                return false;
            sqlite3_stmt* raw = nullptr;
            const int result = sqlite3_prepare_v2(m_db.get(), sql.data(),
                                                  static_cast<int>(sql.size()), &raw, nullptr);
            prepared.reset(raw);
            if (result != SQLITE_OK || !prepared) {
                prepared.reset();
                return false;
            }
            const int columns = sqlite3_column_count(prepared.get());
            for (size_t i = 0; i < names.size(); ++i) {
                for (int c = 0; c < columns && index[i] < 0; ++c)
                    if (const char* name = sqlite3_column_name(prepared.get(), c);
                        name && names[i] == name)
                        index[i] = c;
                for (int c = 0; c < columns && index[i] < 0; ++c)
                    if (const char* name = sqlite3_column_name(prepared.get(), c);
                        name && sqlite3_stricmp(names[i].c_str(), name) == 0)
                        index[i] = c;
            }
        }

        const size_t batch_size = std::max<size_t>(batch_rows, 1);
        while (true) {
            std::vector<text_row> batch;
            int result = SQLITE_ROW;
            {
                std::lock_guard lock(m_mutex);
                // A library closed between batches ends the reading (the statement keeps the
                // closed connection alive until it is finalized).
                if (!m_db || stop.stop_requested())
                    break;
                batch.reserve(batch_size);
                while (batch.size() < batch_size &&
                       (result = sqlite3_step(prepared.get())) == SQLITE_ROW) {
                    text_row row(names.size());
                    for (size_t i = 0; i < names.size(); ++i) {
                        if (index[i] < 0)
                            continue;
                        const int type = sqlite3_column_type(prepared.get(), index[i]);
                        if (type == SQLITE_NULL)
                            continue;
                        if (type == SQLITE_INTEGER) {
                            // The same digits SQLite would give, without its text conversion.
                            char digits[24];
                            const auto end =
                                std::to_chars(digits, digits + sizeof digits,
                                              static_cast<long long>(
                                                  sqlite3_column_int64(prepared.get(), index[i])));
                            row[i].assign(digits, end.ptr);
                            continue;
                        }
                        const auto* value = reinterpret_cast<const char*>(
                            sqlite3_column_text(prepared.get(), index[i]));
                        if (value)
                            row[i] = sql_gbk(
                                std::string_view(value, static_cast<size_t>(sqlite3_column_bytes(
                                                            prepared.get(), index[i]))));
                    }
                    batch.push_back(std::move(row));
                }
            }
            if (!batch.empty())
                on_rows(std::move(batch));
            if (result == SQLITE_DONE) {
                finalize();
                return true;
            }
            if (result != SQLITE_ROW)
                break;
        }
    } catch (const std::exception&) {
    }
    finalize();
    return false;
}

// The server's rows are read at once and handed on in batches, the lock released meanwhile as
// with the embedded file.
bool keyword_library::query_server(std::unique_lock<std::mutex>& lock, const std::string& sql,
                                   const std::vector<std::string>& names,
                                   const std::function<void(std::vector<text_row>&&)>& on_rows,
                                   size_t batch_rows, std::stop_token stop)
{
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> columns;
    if (!m_server->select(sql, rows, &columns))
        return false;
    std::vector<int> index(names.size(), -1);
    for (size_t i = 0; i < names.size(); ++i) {
        for (size_t c = 0; c < columns.size() && index[i] < 0; ++c)
            if (names[i] == columns[c])
                index[i] = static_cast<int>(c);
        for (size_t c = 0; c < columns.size() && index[i] < 0; ++c)
            if (sqlite3_stricmp(names[i].c_str(), columns[c].c_str()) == 0)
                index[i] = static_cast<int>(c);
    }
    const size_t batch_size = std::max<size_t>(batch_rows, 1);
    size_t next = 0;
    while (next < rows.size()) {
        std::vector<text_row> batch;
        batch.reserve(std::min(batch_size, rows.size() - next));
        for (; next < rows.size() && batch.size() < batch_size; ++next) {
            text_row row(names.size());
            for (size_t i = 0; i < names.size(); ++i)
                if (index[i] >= 0)
                    row[i] = sql_gbk(rows[next][static_cast<size_t>(index[i])]);
            batch.push_back(std::move(row));
        }
        lock.unlock();
        on_rows(std::move(batch));
        lock.lock();
        if (!m_server || stop.stop_requested())
            return false;
    }
    return true;
}

bool keyword_library::create(const std::filesystem::path& file)
{
    // The file is made exclusively, so an existing library is never touched.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    ::close(fd);

    // Small pages: a stored row rewrites two pages (the table's last leaf and the
    // autoincrement counter), and each goes through the journal whole.
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                              nullptr) == SQLITE_OK;
    connection_ptr connection(db);
    ok = ok && exec(db, "pragma page_size=1024") && configure(db) && exec(db, "begin") &&
         exec(db, create_table_sql) && add_schema_2(db) && exec(db, "commit");
    // Closed here rather than by the holder: a file that did not close cleanly is removed.
    ok = sqlite3_close_v2(connection.release()) == SQLITE_OK && ok;
    if (!ok) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
    return ok;
}

std::filesystem::path library_file(const std::filesystem::path& home)
{
    return home / "data.mdb";
}

std::string make_home(const std::filesystem::path& home, bool with_library)
{
    std::error_code error;
    std::filesystem::create_directories(home, error);
    if (error)
        return "cannot make the home " + home.string() + ": " + error.message();
    if (!std::filesystem::is_directory(home, error))
        return "the home " + home.string() + " is not a folder";
    const auto file = library_file(home);
    if (!with_library || std::filesystem::exists(file, error) ||
        std::filesystem::is_symlink(file, error))
        return {};
    if (!keyword_library::create(file))
        return "cannot make the empty library " + file.string();
    return {};
}

std::string library_server()
{
    const char* value = std::getenv("CIKU_LIBRARY");
    return value ? std::string(value) : std::string();
}

bool open_library(keyword_library& library, const std::filesystem::path& home, run_view& view)
{
    const std::string server = library_server();
    if (server.empty()) {
        if (library.open(library_file(home)))
            return true;
        view.message(CIKU_GBK("data.mdb数据库不存在额"), CIKU_GBK("提示"));
        return false;
    }
    if (library.open_server(server))
        return true;
    view.message(CIKU_GBK("无法使用关键词库服务器：") + utf8_to_gbk_text(library.last_error()),
                 CIKU_GBK("提示"));
    return false;
}

bool report_server_failure(const keyword_library& library)
{
    if (library_server().empty())
        return false;
    std::fprintf(stderr, "ciku-cli: cannot use the library server: %s\n",
                 library.last_error().c_str());
    return true;
}

void close_library(keyword_library& library)
{
    library.close();
}

keyword_library::busy_scope::busy_scope(keyword_library& library, std::stop_token stop)
    : m_library(library)
{
    m_library.m_busy_stop = std::move(stop);
}

// Whatever happened, the next statement starts with no stop of this one's.
keyword_library::busy_scope::~busy_scope()
{
    m_library.m_busy_stop = {};
    m_library.m_waiting.store(false, std::memory_order_release);
}

bool keyword_library::run_alone_locked(sqlite3_stmt* statement, std::string& why)
{
    if (!step_cached(m_begin.get())) {
        why = sqlite3_errmsg(m_db.get());
        roll_back_locked();
        return false;
    }
    int result;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    if (result != SQLITE_DONE)
        why = sqlite3_errmsg(m_db.get());
    sqlite3_reset(statement);
    if (result == SQLITE_DONE && step_cached(m_commit.get()))
        return true;
    if (result == SQLITE_DONE)
        why = sqlite3_errmsg(m_db.get());
    roll_back_locked();
    return false;
}

namespace
{

// The statements of store_row, by form and by whether the row's origin is stored too.
constexpr const char* insert_sql[2][2] = {
    {"insert into ciku(keyword, paiming, sousuoliang, pc, mobile, shoulu, trueurl, title, gettime) "
     "values(?,?,?,?,?,?,?,?,?)",
     "insert into ciku(keyword, paiming, sousuoliang, pc, mobile, shoulu, trueurl, title, gettime, "
     "domain, site, run_id) values(?,?,?,?,?,?,?,?,?,?,?,?)"},
    {"insert into ciku(keyword, paiming, sousuoliang, shoulu, trueurl, title, gettime) "
     "values(?,?,?,?,?,?,?)",
     "insert into ciku(keyword, paiming, sousuoliang, shoulu, trueurl, title, gettime, domain, "
     "site, run_id) values(?,?,?,?,?,?,?,?,?,?)"},
};

bool has_nul(std::string_view text)
{
    return text.find('\0') != std::string_view::npos;
}

// A text value as the statement text would carry it: GBK turned into UTF-8.
void bind_text(sqlite3_stmt* statement, int& at, std::string_view gbk)
{
    const std::string utf8 = sql_utf8(gbk);
    sqlite3_bind_text(statement, ++at, utf8.data(), static_cast<int>(utf8.size()),
                      SQLITE_TRANSIENT);
}

// A figure goes in as text; the column's integer affinity turns it into the number (integer
// or real) that the same figure written bare in the statement text becomes.
void bind_figure(sqlite3_stmt* statement, int& at, std::string_view figure)
{
    sqlite3_bind_text(statement, ++at, figure.data(), static_cast<int>(figure.size()),
                      SQLITE_TRANSIENT);
}

} // namespace

sqlite3_stmt* keyword_library::prepared_insert_locked(row_form form, bool with_origin)
{
    const int f = form == row_form::with_device_volumes ? 0 : 1;
    const int o = with_origin ? 1 : 0;
    statement_ptr& insert = m_inserts[f][o];
    if (!insert) {
        sqlite3_stmt* prepared = nullptr;
        sqlite3_prepare_v3(m_db.get(), insert_sql[f][o], -1, SQLITE_PREPARE_PERSISTENT, &prepared,
                           nullptr);
        insert.reset(prepared);
    }
    return insert.get();
}

bool keyword_library::store_row(const rank_word_row& row, row_form form, const row_origin* origin,
                                std::stop_token stop, std::string* error)
{
    auto refuse = [error](const std::string& why) { return refused(why, error); };
    const bool devices = form == row_form::with_device_volumes;
    if (!sql_figures_valid({row.rank, row.search_volume, devices ? row.pc_volume : "0",
                            devices ? row.mobile_volume : "0", row.indexed_pages}))
        return refuse("a figure of the row is not a number");
    // A NUL byte ends a statement's text early, so such a row fares as its text would.
    const bool text_only = has_nul(row.keyword) || has_nul(row.real_link) || has_nul(row.title) ||
                           has_nul(row.collected_at) ||
                           (origin && (has_nul(origin->domain) || has_nul(origin->site)));
    try {
        std::unique_lock lock(m_mutex);
        if (!m_db || text_only) {
            lock.unlock();
            return run_sql(insert_statement(row, form, origin), std::move(stop), error);
        }
        if (stop.stop_requested())
            return false;
        const busy_scope waiting(*this, std::move(stop));
        sqlite3_stmt* insert = prepared_insert_locked(form, origin != nullptr);
        if (!insert)
            return refuse(sqlite3_errmsg(m_db.get()));
        sqlite3_clear_bindings(insert);
        int at = 0;
        bind_text(insert, at, row.keyword);
        bind_figure(insert, at, row.rank);
        bind_figure(insert, at, row.search_volume);
        if (devices) {
            bind_figure(insert, at, row.pc_volume);
            bind_figure(insert, at, row.mobile_volume);
        }
        bind_figure(insert, at, row.indexed_pages);
        bind_text(insert, at, row.real_link);
        bind_text(insert, at, row.title);
        bind_text(insert, at, row.collected_at);
        if (origin) {
            bind_text(insert, at, origin->domain);
            bind_text(insert, at, origin->site);
            if (origin->run_id > 0)
                sqlite3_bind_int64(insert, ++at, origin->run_id);
        }
        std::string why;
        return run_alone_locked(insert, why) || refuse(why);
    } catch (const std::exception& failure) {
        return refuse(failure.what());
    }
}

namespace
{

// The statement of either form: the head up to the first quote, the quoted keyword, the
// figures bare and comma-separated, then the link, title and time quoted, then the origin when
// given. The empty text when a figure is not a plain number.
std::string build_insert(std::string_view columns, const rank_word_row& row,
                         std::initializer_list<std::string_view> figures, const row_origin* origin)
{
    if (!sql_figures_valid(figures))
        return {};
    std::string s("insert into ciku(");
    s += columns;
    if (origin)
        s += ", domain, site, run_id";
    s += ") values('";
    s += sql_quoted(row.keyword);
    s += "'";
    for (std::string_view figure : figures) {
        s += ",";
        s += figure;
    }
    s += ",'";
    s += sql_quoted(row.real_link);
    s += "','";
    s += sql_quoted(row.title);
    s += "','";
    s += sql_quoted(row.collected_at);
    s += "'";
    if (origin) {
        s += ",'";
        s += sql_quoted(origin->domain);
        s += "','";
        s += sql_quoted(origin->site);
        s += "',";
        s += origin->run_id > 0 ? std::to_string(origin->run_id) : std::string("null");
    }
    s += ")";
    return s;
}

} // namespace

std::string insert_with_device_volumes(const rank_word_row& row, const row_origin* origin)
{
    return build_insert(
        "keyword, paiming, sousuoliang, pc, mobile, shoulu, trueurl, title, gettime", row,
        {row.rank, row.search_volume, row.pc_volume, row.mobile_volume, row.indexed_pages}, origin);
}

std::string insert_without_device_volumes(const rank_word_row& row, const row_origin* origin)
{
    return build_insert("keyword, paiming, sousuoliang, shoulu, trueurl, title, gettime", row,
                        {row.rank, row.search_volume, row.indexed_pages}, origin);
}

std::string insert_statement(const rank_word_row& row, row_form form, const row_origin* origin)
{
    return form == row_form::with_device_volumes ? insert_with_device_volumes(row, origin)
                                                 : insert_without_device_volumes(row, origin);
}

std::string library_count_text(int64_t count)
{
    return CIKU_GBK("数据库共有") + std::to_string(count) + CIKU_GBK("条数据");
}

void show_library_count(keyword_library& library, run_view& view)
{
    view.set_caption(control_id::count_label, library_count_text(library.count_library_rows()));
}

} // namespace ciku
