// The keyword library's connection, statements and count (see keyword_library.h).
#include "library/keyword_library.h"

#include <algorithm>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <exception>
#include <system_error>

#include "library/sql_text.h"
#include "run/run_view.h"
#include "text/charset.h"

namespace ciku
{
namespace
{

constexpr int busy_timeout_ms = 10'000;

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

// Settings every connection gets: wait for other writers rather than fail, WAL so that readers
// and the writer do not block each other, and commits that survive a killed process without
// an fsync per transaction.
bool configure(sqlite3* db)
{
    sqlite3_busy_timeout(db, busy_timeout_ms);
    sqlite3_extended_result_codes(db, 1);
    return exec(db, "pragma journal_mode=wal") && exec(db, "pragma synchronous=normal");
}

// The schema the library declares: 1 for a library without ciku_meta (table ciku alone).
int schema_version(sqlite3* db)
{
    sqlite3_stmt* statement = nullptr;
    int version = 1;
    if (sqlite3_prepare_v2(db, "select value from ciku_meta where key = 'schema'", -1, &statement,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        version = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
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

keyword_library::keyword_library() = default;

keyword_library::~keyword_library()
{
    close();
}

bool keyword_library::open(const std::filesystem::path& file)
{
    std::lock_guard lock(m_mutex);
    close_locked();

    sqlite3* db = nullptr;
    // Read-write only, never create: a missing file is a missing library.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return false;
    }
    // The journal settings are wishes here, not conditions: a library that another program
    // keeps in another journal mode is still a library.
    configure(db);
    sqlite3_stmt* probe = nullptr;
    const bool usable = !sqlite3_db_readonly(db, "main") &&
                        sqlite3_prepare_v2(db, probe_sql, -1, &probe, nullptr) == SQLITE_OK;
    sqlite3_finalize(probe);
    if (!usable || !upgrade_to_schema_2(db)) {
        sqlite3_close_v2(db);
        return false;
    }
    // A large page cache and memory-mapped reads keep a filter over a big library fast; a
    // checkpoint (with its fsync) every 10,000 pages rather than every 1,000 keeps the
    // one-transaction-per-row stores fast.
    exec(db, "pragma cache_size=-16384");
    exec(db, "pragma mmap_size=1073741824");
    exec(db, "pragma wal_autocheckpoint=10000");

    auto prepare = [db](const char* sql) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        return statement;
    };
    m_db = db;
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
    sqlite3_finalize(m_begin);
    sqlite3_finalize(m_commit);
    sqlite3_finalize(m_rollback);
    m_begin = m_commit = m_rollback = nullptr;
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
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
    if (!sqlite3_get_autocommit(m_db) && !step_cached(m_rollback))
        exec(m_db, "rollback");
}

bool keyword_library::run_sql(const std::string& statement)
{
    try {
        const std::string sql = sql_utf8(statement);
        std::lock_guard lock(m_mutex);
        if (!m_db)
            return false;
        if (!step_cached(m_begin)) {
            roll_back_locked();
            return false;
        }

        sqlite3_stmt* prepared = nullptr;
        const char* tail = nullptr;
        bool ok = sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &prepared,
                                     &tail) == SQLITE_OK &&
                  prepared != nullptr && only_blanks(tail);
        if (ok) {
            int result;
            while ((result = sqlite3_step(prepared)) == SQLITE_ROW) {
            }
            ok = result == SQLITE_DONE;
        }
        sqlite3_finalize(prepared);

        if (ok && step_cached(m_commit))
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
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &prepared, nullptr) !=
            SQLITE_OK ||
        !prepared) {
        sqlite3_finalize(prepared);
        return false;
    }
    const int columns = sqlite3_column_count(prepared);
    int result;
    while ((result = sqlite3_step(prepared)) == SQLITE_ROW) {
        std::vector<std::string> row(static_cast<size_t>(columns));
        for (int c = 0; c < columns; ++c)
            if (const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(prepared, c)))
                row[static_cast<size_t>(c)] = sql_gbk(std::string_view(
                    value, static_cast<size_t>(sqlite3_column_bytes(prepared, c))));
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(prepared);
    return result == SQLITE_DONE;
}

// One statement, exactly, run to its end.
bool execute_one(sqlite3* db, const std::string& statement_gbk)
{
    const std::string sql = sql_utf8(statement_gbk);
    sqlite3_stmt* prepared = nullptr;
    const char* tail = nullptr;
    bool ok = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &prepared, &tail) ==
                  SQLITE_OK &&
              prepared != nullptr && only_blanks(tail);
    if (ok) {
        int result;
        while ((result = sqlite3_step(prepared)) == SQLITE_ROW) {
        }
        ok = result == SQLITE_DONE;
    }
    sqlite3_finalize(prepared);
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
        if (!step_cached(m_begin)) {
            roll_back_locked();
            return false;
        }
        scope s(m_db);
        bool ok = false;
        try {
            ok = work(s) && !s.failed;
        } catch (const std::exception&) {
            ok = false;
        }
        if (ok && step_cached(m_commit))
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
        return m_db && read_all_rows(m_db, select, rows);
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
    sqlite3_stmt* prepared = nullptr;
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
            if (sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &prepared,
                                   nullptr) != SQLITE_OK ||
                !prepared) {
                sqlite3_finalize(prepared);
                return false;
            }
            const int columns = sqlite3_column_count(prepared);
            for (size_t i = 0; i < names.size(); ++i) {
                for (int c = 0; c < columns && index[i] < 0; ++c)
                    if (const char* name = sqlite3_column_name(prepared, c);
                        name && names[i] == name)
                        index[i] = c;
                for (int c = 0; c < columns && index[i] < 0; ++c)
                    if (const char* name = sqlite3_column_name(prepared, c);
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
                       (result = sqlite3_step(prepared)) == SQLITE_ROW) {
                    text_row row(names.size());
                    for (size_t i = 0; i < names.size(); ++i) {
                        if (index[i] < 0)
                            continue;
                        const auto* value =
                            reinterpret_cast<const char*>(sqlite3_column_text(prepared, index[i]));
                        if (value)
                            row[i] = sql_gbk(std::string_view(
                                value,
                                static_cast<size_t>(sqlite3_column_bytes(prepared, index[i]))));
                    }
                    batch.push_back(std::move(row));
                }
            }
            if (!batch.empty())
                on_rows(std::move(batch));
            if (result == SQLITE_DONE) {
                sqlite3_finalize(prepared);
                return true;
            }
            if (result != SQLITE_ROW)
                break;
        }
    } catch (const std::exception&) {
    }
    sqlite3_finalize(prepared);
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
                              nullptr) == SQLITE_OK &&
              exec(db, "pragma page_size=1024") && configure(db) && exec(db, "begin") &&
              exec(db, create_table_sql) && add_schema_2(db) && exec(db, "commit");
    ok = sqlite3_close_v2(db) == SQLITE_OK && ok;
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
