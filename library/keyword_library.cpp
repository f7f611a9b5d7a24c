// The keyword library's connection, statements and count (see keyword_library.h).
#include "library/keyword_library.h"

#include <algorithm>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <exception>
#include <system_error>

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
    // A large page cache and memory-mapped reads keep a filter over a big library fast; a
    // checkpoint (with its fsync) every 10,000 pages rather than every 1,000 keeps the
    // one-transaction-per-row stores fast.
    exec(db.get(), "pragma cache_size=-16384");
    exec(db.get(), "pragma mmap_size=1073741824");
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

void keyword_library::close()
{
    std::lock_guard lock(m_mutex);
    close_locked();
}

void keyword_library::close_locked()
{
    m_begin.reset();
    m_commit.reset();
    m_rollback.reset();
    m_db.reset();
}

bool keyword_library::is_open() const
{
    std::lock_guard lock(m_mutex);
    return m_db != nullptr;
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

bool keyword_library::run_sql(const std::string& statement, std::stop_token stop)
{
    try {
        const std::string sql = sql_utf8(statement);
        std::lock_guard lock(m_mutex);
        if (!m_db || stop.stop_requested())
            return false;
        m_busy_stop = std::move(stop);
        // Whatever happens below, the next statement starts with no stop of this one's.
        struct busy_reset {
            keyword_library& library;
            ~busy_reset()
            {
                library.m_busy_stop = {};
                library.m_waiting.store(false, std::memory_order_release);
            }
        } reset{*this};

        if (!step_cached(m_begin.get())) {
            roll_back_locked();
            return false;
        }

        bool ok = false;
        {
            sqlite3_stmt* raw = nullptr;
            const char* tail = nullptr;
            ok = sqlite3_prepare_v2(m_db.get(), sql.data(), static_cast<int>(sql.size()), &raw,
                                    &tail) == SQLITE_OK;
            const statement_ptr prepared(raw);
            ok = ok && prepared && only_blanks(tail);
            if (ok) {
                int result;
                while ((result = sqlite3_step(prepared.get())) == SQLITE_ROW) {
                }
                ok = result == SQLITE_DONE;
            }
        }

        if (ok && step_cached(m_commit.get()))
            return true;
        roll_back_locked();
        return false;
    } catch (const std::exception&) {
        return false;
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
    try {
        std::lock_guard lock(m_mutex);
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
            std::lock_guard lock(m_mutex);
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

void open_library(keyword_library& library, const std::filesystem::path& home, run_view& view)
{
    if (!library.open(library_file(home)))
        view.message(CIKU_GBK("data.mdb数据库不存在额"), CIKU_GBK("提示"));
}

void close_library(keyword_library& library)
{
    library.close();
}

namespace
{

// The statement of either form: the head up to the first quote, the quoted keyword, the
// figures bare and comma-separated, then the link, title and time quoted, then the origin when
// given. The empty text when a figure is not a plain number.
std::string insert_statement(std::string_view columns, const rank_word_row& row,
                             std::initializer_list<std::string_view> figures,
                             const row_origin* origin)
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
    return insert_statement(
        "keyword, paiming, sousuoliang, pc, mobile, shoulu, trueurl, title, gettime", row,
        {row.rank, row.search_volume, row.pc_volume, row.mobile_volume, row.indexed_pages}, origin);
}

std::string insert_without_device_volumes(const rank_word_row& row, const row_origin* origin)
{
    return insert_statement("keyword, paiming, sousuoliang, shoulu, trueurl, title, gettime", row,
                            {row.rank, row.search_volume, row.indexed_pages}, origin);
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
