// The keyword library: the file, the statements, the count and the browser query.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "library/keyword_library.h"
#include "run/run_guard.h"
#include "tests/library/temp_folder.h"
#include "tests/support/postgres_server.h"
#include "tests/support/recording_view.h"
#include "text/charset.h"

namespace ciku
{
namespace
{

using testing::recording_view;
using testing::temp_folder;

// Exercises keyword_library on a SQLite file in a temporary home and, in the parameterised tests,
// on a fresh PostgreSQL database named through CIKU_LIBRARY. It covers creating and opening, the
// two insert forms and store_row, counting, the browser filter and query_to_list, waiting on
// another writer, stopping those waits, and threads sharing one connection. sample_row supplies a
// GBK row whose figures are plain numbers. raw_row and typed_last_row read the file through the
// sqlite3 API directly, so stored values are checked apart from the library's own reading code.
rank_word_row sample_row(std::string keyword)
{
    rank_word_row row;
    row.keyword = std::move(keyword);
    row.rank = "3";
    row.search_volume = "1200";
    row.pc_volume = "800";
    row.mobile_volume = "400";
    row.indexed_pages = "56";
    row.real_link = "http://www.example.com/a.html";
    row.title = CIKU_GBK("示例标题");
    row.collected_at = "2024-05-06 07:08:09";
    return row;
}

const std::vector<std::string>& filter_headings()
{
    // The ten headings of the filter's list, built once; they are expected even when the list has
    // no rows.
    static const std::vector<std::string> headings = {
        CIKU_GBK("序号"),     CIKU_GBK("关键词"),  CIKU_GBK("排名"),   CIKU_GBK("搜索量"),
        CIKU_GBK("PC端"),     CIKU_GBK("移动端"),  CIKU_GBK("收录量"), CIKU_GBK("真实链接"),
        CIKU_GBK("网页标题"), CIKU_GBK("采集时间")};
    return headings;
}

// One raw row of ciku as SQLite holds it (UTF-8), read past the library's own code.
std::vector<std::string> raw_row(const std::filesystem::path& file, int64_t id)
{
    sqlite3* db = nullptr;
    // With no matching row the vector comes back empty, which the caller's size assertion reports.
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db,
                       "select id, keyword, paiming, sousuoliang, pc, mobile, shoulu, trueurl, "
                       "title, gettime from ciku where id = ?",
                       -1, &statement, nullptr);
    sqlite3_bind_int64(statement, 1, id);
    std::vector<std::string> values;
    if (sqlite3_step(statement) == SQLITE_ROW)
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
            const auto* text = sqlite3_column_text(statement, c);
            // A NULL column reads as the text <null>, so an unset cell can be told from an empty
            // string.
            values.emplace_back(text ? reinterpret_cast<const char*>(text) : "<null>");
        }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return values;
}

class library_test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // create is asserted here; the result of open_library is checked through is_open instead.
        ASSERT_TRUE(keyword_library::create(library_file(m_home.path())));
        open_library(m_library, m_home.path(), m_view);
        ASSERT_TRUE(m_library.is_open());
    }

    // The filter's result as the browser list shows it.
    testing::recorded_list filter(const std::string& text)
    {
        // A fresh view per call, so only this filter's calls and list are inspected.
        recording_view view;
        view.set_text(control_id::filter_box, text);
        filter_library(m_library, view);
        return view.list(list_id::library);
    }

    std::vector<std::string> keywords_found(const std::string& text)
    {
        std::vector<std::string> keywords;
        for (const auto& row : filter(text).rows)
            keywords.push_back(row.at(1));
        return keywords;
    }

    std::filesystem::path file() const { return library_file(m_home.path()); }

    temp_folder m_home;
    recording_view m_view;
    keyword_library m_library;
};

// The same library behaviour on both backends: the home's SQLite file, and a fresh database of
// the private PostgreSQL server chosen through CIKU_LIBRARY, as a team would.
enum class backend { sqlite, postgresql };

class library_backend_test : public library_test, public ::testing::WithParamInterface<backend>
{
protected:
    void SetUp() override
    {
        // The SQLite case keeps library_test's setup; the PostgreSQL case skips it, so no library
        // file is made in the home.
        if (GetParam() == backend::sqlite) {
            library_test::SetUp();
            return;
        }
        auto& server = testing::postgres_server::shared();
        ASSERT_TRUE(server.running()) << server.error();
        const std::string uri = server.fresh_database();
        ASSERT_FALSE(uri.empty()) << server.error();
        std::string error;
        ASSERT_TRUE(keyword_library::create_on_server(uri, error)) << error;
        ::setenv("CIKU_LIBRARY", uri.c_str(), 1);
        ASSERT_TRUE(open_library(m_library, m_home.path(), m_view)) << m_library.last_error();
        // Opening on the server must show no message box.
        ASSERT_TRUE(m_view.messages().empty());
    }
    void TearDown() override { ::unsetenv("CIKU_LIBRARY"); }
};

std::string backend_name(const ::testing::TestParamInfo<backend>& info)
{
    return info.param == backend::sqlite ? "sqlite" : "postgresql";
}

TEST(keyword_library_file, create_makes_an_empty_library_and_never_overwrites_one)
{
    temp_folder home;
    const auto file = library_file(home.path());
    ASSERT_TRUE(keyword_library::create(file));
    {
        keyword_library library;
        ASSERT_TRUE(library.open(file));
        EXPECT_EQ(library.count_library_rows(), 0);
        // One row, so a create that replaced the file would show as a count of 0 afterwards.
        ASSERT_TRUE(library.run_sql(insert_with_device_volumes(sample_row("a"))));
    }
    EXPECT_FALSE(keyword_library::create(file));
    keyword_library library;
    ASSERT_TRUE(library.open(file));
    EXPECT_EQ(library.count_library_rows(), 1) << "the existing library was replaced";
}

TEST(keyword_library_file, open_refuses_what_is_not_a_usable_library)
{
    temp_folder home;
    {
        // Besides the missing file: a text file, a database without ciku, and a ciku with only two
        // columns.
        std::ofstream(home / "text.mdb") << "not a database at all, just some text\n";
        sqlite3* db = nullptr;
        sqlite3_open((home / "other.mdb").c_str(), &db);
        sqlite3_exec(db, "create table other(x)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        sqlite3_open((home / "narrow.mdb").c_str(), &db);
        sqlite3_exec(db, "create table ciku(id integer primary key, keyword text)", nullptr,
                     nullptr, nullptr);
        sqlite3_close(db);
    }
    for (const char* name : {"missing.mdb", "text.mdb", "other.mdb", "narrow.mdb"}) {
        keyword_library library;
        EXPECT_FALSE(library.open(home / name)) << name;
        EXPECT_FALSE(library.is_open()) << name;
    }
    // open must not create a file that is missing.
    EXPECT_FALSE(std::filesystem::exists(home / "missing.mdb")) << "opening created the file";
}

TEST(keyword_library_file, a_missing_library_is_reported_once_and_then_fails_quietly)
{
    temp_folder home;
    recording_view view;
    keyword_library library;
    open_library(library, home.path(), view);

    ASSERT_EQ(view.messages().size(), 1u);
    EXPECT_EQ(view.messages()[0].first, CIKU_GBK("data.mdb数据库不存在额"));
    EXPECT_EQ(view.messages()[0].second, CIKU_GBK("提示"));
    EXPECT_FALSE(std::filesystem::exists(library_file(home.path())));

    // Operations on the unopened library fail or return nothing, without another message.
    EXPECT_FALSE(library.run_sql(insert_with_device_volumes(sample_row("a"))));
    EXPECT_EQ(library.count_library_rows(), 0);
    show_library_count(library, view);
    EXPECT_EQ(view.caption(control_id::count_label), CIKU_GBK("数据库共有0条数据"));

    view.set_text(control_id::filter_box, "%");
    filter_library(library, view);
    const auto list = view.list(list_id::library);
    EXPECT_EQ(list.headings, filter_headings());
    EXPECT_TRUE(list.rows.empty());
    // The filter button is enabled again after the failed filter.
    EXPECT_TRUE(view.enabled(control_id::filter_button));
    EXPECT_EQ(view.messages().size(), 1u) << "later failures are quiet";
}

TEST_P(library_backend_test, twenty_five_rows_count_as_twenty_five)
{
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(
            m_library.run_sql(insert_without_device_volumes(sample_row("k" + std::to_string(i)))));
    EXPECT_EQ(m_library.count_library_rows(), 25);
    show_library_count(m_library, m_view);
    EXPECT_EQ(m_view.caption(control_id::count_label), CIKU_GBK("数据库共有25条数据"));
}

TEST_P(library_backend_test, rows_of_both_forms_come_back_in_the_ten_columns)
{
    rank_word_row a = sample_row(CIKU_GBK("手机壳"));
    rank_word_row b = sample_row(CIKU_GBK("手机支架"));
    ASSERT_TRUE(m_library.run_sql(insert_with_device_volumes(a)));
    ASSERT_TRUE(m_library.run_sql(insert_without_device_volumes(b)));
    ASSERT_TRUE(m_library.run_sql(insert_with_device_volumes(sample_row("other"))));

    const auto list = filter(CIKU_GBK("手机"));
    EXPECT_EQ(list.headings, filter_headings());
    // Ten columns, each 50 wide.
    EXPECT_EQ(list.widths, std::vector<int>(10, 50));
    ASSERT_EQ(list.rows.size(), 2u);
    // Rows are numbered from 1 in column 0 and keep insertion order; "other" does not contain the
    // filter text.
    EXPECT_EQ(list.rows[0], (std::vector<std::string>{"1", a.keyword, "3", "1200", "800", "400",
                                                      "56", a.real_link, a.title, a.collected_at}));
    // Form B leaves pc and mobile to the table: empty cells.
    EXPECT_EQ(list.rows[1], (std::vector<std::string>{"2", b.keyword, "3", "1200", "", "", "56",
                                                      b.real_link, b.title, b.collected_at}));

    // raw_row reads the SQLite file, so the server case stops here.
    if (GetParam() != backend::sqlite)
        return;
    // The file holds UTF-8 texts and numbers in the figure columns.
    const auto raw = raw_row(file(), 2);
    ASSERT_EQ(raw.size(), 10u);
    EXPECT_EQ(raw[1], "手机支架");
    // Index 4 is pc, which form B leaves NULL.
    EXPECT_EQ(raw[4], "<null>");
    EXPECT_EQ(raw[8], "示例标题");
}

TEST_P(library_backend_test, quotes_in_texts_are_stored_and_found_exactly)
{
    // Texts with single quotes, a statement break and backslashes; each goes into keyword, title
    // and link, in both forms.
    const std::vector<std::string> texts = {
        "it's",
        "''",
        "'",
        "a'); delete from ciku; --",
        CIKU_GBK("引号'之后") + "'",
        "\\'back\\slash'",
    };
    for (const auto& text : texts) {
        rank_word_row row = sample_row(text);
        row.title = "t" + text;
        row.real_link = "http://x.com/?q=" + text;
        ASSERT_TRUE(m_library.run_sql(insert_with_device_volumes(row))) << text;
        // The form B row gets a b prefix, so both rows stay distinct and the filter must find
        // each.
        row.keyword = "b" + text;
        ASSERT_TRUE(m_library.run_sql(insert_without_device_volumes(row))) << text;
    }
    EXPECT_EQ(m_library.count_library_rows(), 2 * static_cast<int64_t>(texts.size()));

    for (const auto& text : texts) {
        const auto rows = filter(text).rows;
        bool found_a = false;
        // Every row found must contain the text, and the form A row, whose keyword equals the
        // text, must carry its title and link unchanged.
        for (const auto& row : rows) {
            if (row.at(1) == text) {
                found_a = true;
                EXPECT_EQ(row.at(8), "t" + text);
                EXPECT_EQ(row.at(7), "http://x.com/?q=" + text);
            }
            EXPECT_NE(row.at(1).find(text), std::string::npos)
                << "filter " << text << " found " << row.at(1);
        }
        EXPECT_TRUE(found_a) << text;
    }
}

TEST_P(library_backend_test, percent_and_underscore_in_the_filter_act_as_wildcards)
{
    for (const char* keyword : {"ab", "axb", "a_b", "a%b", "xyz"})
        ASSERT_TRUE(m_library.run_sql(insert_without_device_volumes(sample_row(keyword))));

    // The filter matches anywhere in the keyword, so b finds every keyword holding a b. An
    // underscore matches any one character, so a_b finds axb, a_b and a%b but not ab. A percent
    // sign matches any run, so a%b also finds ab.
    struct {
        const char* filter;
        std::vector<std::string> found;
    } cases[] = {
        {"%", {"ab", "axb", "a_b", "a%b", "xyz"}},
        {"a_b", {"axb", "a_b", "a%b"}},
        {"a%b", {"ab", "axb", "a_b", "a%b"}},
        {"b", {"ab", "axb", "a_b", "a%b"}},
        {"nothing", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keywords_found(c.filter), c.found) << c.filter;
}

TEST_P(library_backend_test,
       a_filter_without_matches_leaves_the_headings_and_an_empty_filter_does_nothing)
{
    ASSERT_TRUE(m_library.run_sql(insert_without_device_volumes(sample_row("ab"))));
    recording_view view;
    view.set_text(control_id::filter_box, "zz");
    filter_library(m_library, view);
    // No match still sets the ten headings, with no rows.
    EXPECT_EQ(view.list(list_id::library).headings, filter_headings());
    EXPECT_TRUE(view.list(list_id::library).rows.empty());

    recording_view idle;
    // With the filter box empty, the only call recorded is the one on the box.
    filter_library(m_library, idle);
    EXPECT_EQ(idle.calls(), std::vector<std::string>{std::string("text ") +
                                                     control_name(control_id::filter_box)});
}

TEST_P(library_backend_test, figures_that_are_not_plain_numbers_never_reach_the_statement)
{
    // Empty, an injected statement, trailing letters, an inner blank, a double minus, a trailing
    // dot and hex are all refused.
    const std::vector<std::string> figures = {
        "", "1); delete from ciku; --", "12a", "1 2", "--1", "1.", "0x10"};
    for (const auto& figure : figures) {
        rank_word_row row = sample_row("k");
        row.search_volume = figure;
        // A refused figure makes both builders return an empty statement, and run_sql rejects that
        // empty statement.
        EXPECT_EQ(insert_with_device_volumes(row), "") << figure;
        EXPECT_EQ(insert_without_device_volumes(row), "") << figure;
        EXPECT_FALSE(m_library.run_sql(insert_with_device_volumes(row))) << figure;
        row.search_volume = "1";
        row.pc_volume = figure;
        EXPECT_EQ(insert_with_device_volumes(row), "") << figure;
        // pc is not in form B's statement, so a bad pc still builds it.
        EXPECT_NE(insert_without_device_volumes(row), "") << "form B has no pc: " << figure;
    }
    rank_word_row row = sample_row("k");
    // A negative rank and a fractional figure count as numbers and are stored.
    row.rank = "-2";
    row.indexed_pages = "1.5";
    EXPECT_TRUE(m_library.run_sql(insert_with_device_volumes(row)));
    EXPECT_EQ(m_library.count_library_rows(), 1);
}

// Every column of the last row of ciku with its SQLite type, read past the library's own code.
std::vector<std::string> typed_last_row(const std::filesystem::path& file)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db,
                       "select keyword, paiming, sousuoliang, pc, mobile, shoulu, trueurl, title, "
                       "gettime, domain, site, run_id from ciku order by id desc limit 1",
                       -1, &statement, nullptr);
    std::vector<std::string> values;
    if (sqlite3_step(statement) == SQLITE_ROW)
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
            const auto* text = sqlite3_column_text(statement, c);
            // Each cell is written as its sqlite3 type code, a colon and its text, so the same
            // text stored under different types still differs.
            values.push_back(std::to_string(sqlite3_column_type(statement, c)) + ":" +
                             (text ? reinterpret_cast<const char*>(text) : "<null>"));
        }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return values;
}

// store_row binds the values to prepared statements; what it stores must be exactly what the
// statement text stores: the same values with the same types, the same refusals.
TEST_F(library_test, a_stored_row_is_the_row_its_statement_text_stores)
{
    struct variant {
        const char* name;
        void (*change)(rank_word_row&);
    };
    // Each variant changes figures or texts in a way the two paths could treat differently: sign
    // and leading zeros, fractions, a value past 64 bits, quotes, characters of four UTF-8 bytes,
    // and empty texts.
    const variant variants[] = {
        {"plain", [](rank_word_row&) {}},
        {"leading zeros and a sign",
         [](rank_word_row& r) { r.rank = "007", r.search_volume = "-3"; }},
        {"fractions", [](rank_word_row& r) { r.pc_volume = "1.5", r.mobile_volume = "2.0"; }},
        {"beyond 64 bits", [](rank_word_row& r) { r.indexed_pages = "99999999999999999999"; }},
        {"quotes and Chinese", [](rank_word_row& r) { r.keyword = CIKU_GBK("它's '手机' 壳''"); }},
        {"four-byte characters", [](rank_word_row& r) { r.title = utf8_to_gbk_text("表情😀𠀀"); }},
        {"empty texts", [](rank_word_row& r) { r.real_link.clear(), r.title.clear(); }},
    };
    // typed_last_row also reads domain, site and run_id, which an origin supplies; each variant is
    // also tried with no origin.
    const row_origin origins[] = {{"www.a.com", "a", 7}, {CIKU_GBK("中文.com"), "c", 0}};
    for (const auto& v : variants)
        for (row_form form : {row_form::with_device_volumes, row_form::without_device_volumes})
            for (const row_origin* origin :
                 {static_cast<const row_origin*>(nullptr), &origins[0], &origins[1]}) {
                rank_word_row row = sample_row("k");
                v.change(row);
                // The statement text is run and its row read back first; store_row then stores the
                // same row and must leave an identical last row.
                ASSERT_TRUE(m_library.run_sql(insert_statement(row, form, origin))) << v.name;
                const auto by_text = typed_last_row(file());
                ASSERT_TRUE(m_library.store_row(row, form, origin)) << v.name;
                EXPECT_EQ(typed_last_row(file()), by_text)
                    << v.name << (form == row_form::with_device_volumes ? " with" : " without")
                    << " device volumes, origin " << (origin ? origin->site : "none");
            }

    const int64_t stored = m_library.count_library_rows();
    rank_word_row bad = sample_row("k");
    bad.pc_volume = "1); delete from ciku; --";
    std::string error;
    // The trailing arguments take the error text.
    EXPECT_FALSE(m_library.store_row(bad, row_form::with_device_volumes, nullptr, {}, &error));
    EXPECT_EQ(error, "a figure of the row is not a number");
    // Form B has no pc column, so the same row is stored.
    EXPECT_TRUE(m_library.store_row(bad, row_form::without_device_volumes)) << "no pc column there";
    EXPECT_EQ(m_library.count_library_rows(), stored + 1);

    // After close, store_row fails with its own error text.
    m_library.close();
    EXPECT_FALSE(
        m_library.store_row(sample_row("k"), row_form::with_device_volumes, nullptr, {}, &error));
    EXPECT_EQ(error, "the library is not open");
}

TEST_F(library_test, the_statements_are_built_exactly_as_the_collectors_write_them)
{
    rank_word_row row = sample_row("it's");
    row.title = "T";
    // Quotes in texts are doubled and figures go in unquoted; form B leaves out pc and mobile.
    EXPECT_EQ(insert_with_device_volumes(row),
              "insert into ciku(keyword, paiming, sousuoliang, pc, mobile, shoulu, trueurl, title, "
              "gettime) values('it''s',3,1200,800,400,56,'http://www.example.com/a.html','T',"
              "'2024-05-06 07:08:09')");
    EXPECT_EQ(
        insert_without_device_volumes(row),
        "insert into ciku(keyword, paiming, sousuoliang, shoulu, trueurl, title, gettime) "
        "values('it''s',3,1200,56,'http://www.example.com/a.html','T','2024-05-06 07:08:09')");
}

TEST_F(library_test, a_rejected_statement_rolls_back_and_leaves_no_transaction_open)
{
    // An empty statement, an unknown table, two statements in one string, and a syntax error.
    for (const std::string statement : {"", "insert into nowhere values(1)",
                                        "insert into ciku(keyword) values('a'); "
                                        "insert into ciku(keyword) values('b')",
                                        "insert into ciku(keyword, paiming) values('a',)"})
        EXPECT_FALSE(m_library.run_sql(statement)) << statement;
    // A count of 0 shows that not even the first of the two statements in one string remained.
    EXPECT_EQ(m_library.count_library_rows(), 0);

    // Another connection can write at once: no lock is held.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &other), SQLITE_OK);
    // begin immediate takes the write lock, which would fail here if run_sql had left a
    // transaction open.
    EXPECT_EQ(sqlite3_exec(other, "begin immediate; insert into ciku(keyword) values('x'); commit",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(other);
    EXPECT_TRUE(m_library.run_sql(insert_without_device_volumes(sample_row("y"))));
    EXPECT_EQ(m_library.count_library_rows(), 2);
}

TEST_F(library_test, a_library_another_process_is_writing_is_waited_for)
{
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &other), SQLITE_OK);
    // The other connection holds the write lock with a row that is not yet committed.
    ASSERT_EQ(sqlite3_exec(other, "begin immediate; insert into ciku(keyword) values('first')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    bool stored = false;
    // run_sql runs on another thread, which must wait for the lock.
    std::jthread writer(
        [&] { stored = m_library.run_sql(insert_without_device_volumes(sample_row("second"))); });
    // Polls until the library reports that it is waiting, so the commit below lands during the
    // wait.
    while (!m_library.waiting_for_another_writer())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(sqlite3_exec(other, "commit", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    writer.join();
    EXPECT_TRUE(stored) << "the row was dropped instead of waiting for the other writer";
    // The committed row comes first and the waiting one second.
    EXPECT_EQ(keywords_found("%"), (std::vector<std::string>{"first", "second"}));
}

// A second process that holds the library's write lock (begin immediate) until released.
class lock_holder
{
public:
    explicit lock_holder(const std::filesystem::path& file)
    {
        int ready[2];
        int release[2];
        // If a pipe fails, no child is made and holds_lock stays false.
        if (pipe(ready) != 0 || pipe(release) != 0)
            return;
        m_child = fork();
        // The child opens its own connection and takes the write lock, then reports through ready
        // whether it got it. It then blocks reading release until the parent closes that pipe's
        // write end, and leaves with _exit.
        if (m_child == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            sqlite3* db = nullptr;
            const bool locked =
                sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
                sqlite3_exec(db, "begin immediate", nullptr, nullptr, nullptr) == SQLITE_OK;
            const char answer = locked ? 1 : 0;
            if (write(ready[1], &answer, 1) == 1) {
                char ignored;
                [[maybe_unused]] const ssize_t n = read(release[0], &ignored, 1); // until closed
            }
            _exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char answer = 0;
        // m_child > 0 rules out a failed fork, and only an answer byte of 1 counts as holding the
        // lock.
        m_locked = m_child > 0 && read(ready[0], &answer, 1) == 1 && answer == 1;
        ::close(ready[0]);
    }
    ~lock_holder() { release(); }

    bool holds_lock() const { return m_locked; }
    // Closing release's write end ends the child's read, and waitpid waits for it to exit; a
    // second call does nothing, since both handles are reset to -1.
    void release()
    {
        if (m_release >= 0)
            ::close(m_release);
        m_release = -1;
        if (m_child > 0)
            waitpid(m_child, nullptr, 0);
        m_child = -1;
    }

private:
    pid_t m_child = -1;
    int m_release = -1;
    bool m_locked = false;
};

// The stop button, closing the window and Ctrl-C all request the run's stop while its store
// may be waiting for another process's lock: the wait ends at once, the row is not stored.
TEST_F(library_test, a_stop_ends_the_wait_for_another_process_at_once)
{
    keyword_library library(std::chrono::hours(1)); // only the stop can end this wait
    ASSERT_TRUE(library.open(file()));
    lock_holder other(file());
    ASSERT_TRUE(other.holds_lock());

    run_guard guard;
    bool stored = true;
    // The store runs inside guard.act with the guard's token, so request_stop reaches the store
    // while it waits.
    std::jthread writer([&] {
        guard.act([&] {
            stored = library.run_sql(insert_without_device_volumes(sample_row("x")), guard.token());
        });
    });
    while (!library.waiting_for_another_writer())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Returns once the store has given up, while the other process still holds its lock.
    guard.request_stop();
    writer.join();
    EXPECT_FALSE(stored);

    // Once the child has let go, the stopped row is absent and the library writes again.
    other.release();
    EXPECT_EQ(library.count_library_rows(), 0);
    EXPECT_TRUE(library.run_sql(insert_without_device_volumes(sample_row("after"))));
    EXPECT_EQ(library.count_library_rows(), 1);
}

TEST_P(library_backend_test, the_list_is_rebuilt_from_the_select_list_in_batches)
{
    // 2500 rows, which the list receives as a batch of 2000 and then a batch of 500.
    for (int i = 0; i < 2500; ++i)
        ASSERT_TRUE(
            m_library.run_sql(insert_without_device_volumes(sample_row("k" + std::to_string(i)))));

    recording_view view;
    // A select list item without "as " adds no column; its value is still read, by its text.
    query_to_list(m_library, CIKU_GBK("select keyword, id as 序号 ,  gettime as 时间 from ciku"),
                  view, list_id::library);
    const auto calls = view.calls();
    const std::string list = list_name(list_id::library);
    // The button is disabled while the list is rebuilt, and columns come only from aliased items,
    // each 50 wide.
    const std::vector<std::string> expected = {
        std::string("disable ") + control_name(control_id::filter_button),
        "clear " + list + " columns",
        "column " + list + " " + CIKU_GBK("序号") + " 50",
        "column " + list + " " + CIKU_GBK("时间") + " 50",
        "rows " + list + " 2000",
        "rows " + list + " 500",
        "fit " + list,
        std::string("enable ") + control_name(control_id::filter_button),
    };
    EXPECT_EQ(calls, expected);
    const auto result = view.list(list_id::library);
    ASSERT_EQ(result.rows.size(), 2500u);
    // Row 7 holds k7 with id 8, since ids start at 1; keyword is the first value even though it
    // added no column.
    EXPECT_EQ(result.rows[7], (std::vector<std::string>{"k7", "8", "2024-05-06 07:08:09"}));
}

// The window's view waits for the window thread while it takes a batch, and the window thread
// may be counting the library at that moment: a batch must be handed over with the lock free.
TEST_P(library_backend_test,
       batches_are_handed_over_with_the_library_free_and_a_stop_ends_the_reading)
{
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(
            m_library.run_sql(insert_without_device_volumes(sample_row("k" + std::to_string(i)))));

    std::stop_source stop;
    std::vector<size_t> batch_sizes;
    std::vector<int64_t> counts_seen;
    // The callback joins a thread that counts the library, so it can only return if the library is
    // free while a batch is handled; batches are of 2 and the stop source's token is passed.
    const bool finished = m_library.query(
        "select keyword from ciku", {"keyword"},
        [&](std::vector<keyword_library::text_row>&& batch) {
            batch_sizes.push_back(batch.size());
            std::thread other([&] { counts_seen.push_back(m_library.count_library_rows()); });
            other.join();
            // Stopping after the second batch leaves the fifth row unread, so query returns false.
            if (batch_sizes.size() == 2)
                stop.request_stop();
        },
        2, stop.get_token());

    EXPECT_FALSE(finished);
    EXPECT_EQ(batch_sizes, (std::vector<size_t>{2, 2}));
    EXPECT_EQ(counts_seen, (std::vector<int64_t>{5, 5}));
    // Without a token the same query reads to the end and returns true.
    EXPECT_TRUE(m_library.query(
        "select keyword from ciku", {"keyword"}, [](auto&&) {}, 2));
}

TEST_P(library_backend_test, a_query_the_database_rejects_leaves_the_headings)
{
    recording_view view;
    // The aliases still give the headings, though the database rejects the query.
    query_to_list(m_library, "select nonsense as a, keyword as b from nowhere", view,
                  list_id::library);
    EXPECT_EQ(view.list(list_id::library).headings, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(view.list(list_id::library).rows.empty());
    EXPECT_TRUE(view.enabled(control_id::filter_button));
}

TEST_P(library_backend_test, threads_sharing_the_connection_lose_no_row)
{
    // What is set up once per process (the converters' tables, the texts kept converted) is set
    // up before the threads start, so that a race checker run over this test sees only how the
    // threads share the connection.
    sample_row("0");
    filter("1-");
    std::vector<std::jthread> writers;
    // Four writers of 100 rows each, while a reader counts and filters.
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([this, t] {
            for (int i = 0; i < 100; ++i)
                m_library.run_sql(insert_without_device_volumes(
                    sample_row(std::to_string(t) + "-" + std::to_string(i))));
        });
    std::jthread reader([this] {
        for (int i = 0; i < 20; ++i) {
            m_library.count_library_rows();
            filter("1-");
        }
    });
    // Clearing the vector joins the writer jthreads.
    writers.clear();
    reader.join();
    EXPECT_EQ(m_library.count_library_rows(), 400);
}

// The filter's LIKE folds ASCII letters only and takes a backslash as an ordinary character, on
// both backends.
TEST_P(library_backend_test, the_filter_ignores_ascii_case_only_and_knows_no_escape_character)
{
    // Keywords are written in UTF-8 and stored as GBK; the results are converted back before
    // comparing.
    for (const char* keyword :
         {"Phone Case", "PHONE", "caf\xce\xb1", "CAF\xce\x91", "a\\b", "a\\\\b"})
        ASSERT_TRUE(m_library.run_sql(
            insert_without_device_volumes(sample_row(utf8_to_gbk_text(keyword)))));

    // Letter case is folded only for ASCII. A backslash matches only itself: a\b finds only a\b,
    // and two backslashes find only the keyword that holds two.
    struct {
        const char* filter;
        std::vector<std::string> found; // UTF-8
    } cases[] = {
        {"phone", {"Phone Case", "PHONE"}},
        {"CASE", {"Phone Case"}},
        {"caf\xce\xb1", {"caf\xce\xb1"}}, // α and Α are not folded
        {"CAF\xce\x91", {"CAF\xce\x91"}},
        {"caf", {"caf\xce\xb1", "CAF\xce\x91"}},
        {"a\\b", {"a\\b"}},
        {"\\\\", {"a\\\\b"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> found;
        for (const auto& keyword : keywords_found(utf8_to_gbk_text(c.filter)))
            found.push_back(gbk_to_utf8(keyword));
        EXPECT_EQ(found, c.found) << c.filter;
    }
}

INSTANTIATE_TEST_SUITE_P(both, library_backend_test,
                         ::testing::Values(backend::sqlite, backend::postgresql), backend_name);

// A library server that is down or refuses us is said so in a message box with the reason, and
// the library stays closed; nothing is stored and no list comes back empty as if it were so.
TEST(library_server, one_that_is_down_or_holds_no_library_is_reported_with_the_reason)
{
    testing::postgres_server server;
    ASSERT_TRUE(server.running()) << server.error();
    // A database from a running server, which is then stopped, so this location now leads nowhere.
    const std::string empty_database = server.fresh_database();
    ASSERT_FALSE(empty_database.empty()) << server.error();
    server.stop();

    struct {
        std::string location;
        std::string reason_part;
    } cases[] = {
        {empty_database, "No such file or directory"}, // the socket is gone with the server
        {"mysql://somewhere/x", "postgresql://"},
    };
    temp_folder home;
    for (const auto& c : cases) {
        ::setenv("CIKU_LIBRARY", c.location.c_str(), 1);
        keyword_library library;
        recording_view view;
        // Each failure shows exactly one message, and it contains the reason.
        EXPECT_FALSE(open_library(library, home.path(), view)) << c.location;
        EXPECT_FALSE(library.is_open());
        ASSERT_EQ(view.messages().size(), 1u);
        EXPECT_NE(gbk_to_utf8(view.messages()[0].first).find(c.reason_part), std::string::npos)
            << gbk_to_utf8(view.messages()[0].first);
        EXPECT_FALSE(library.run_sql(insert_with_device_volumes(sample_row("a"))));
    }
    ::unsetenv("CIKU_LIBRARY");

    ASSERT_TRUE(server.start()) << server.error();
    keyword_library library;
    // With the server running again, the database is reached but holds no library, so open_server
    // fails with a library init error.
    EXPECT_FALSE(library.open_server(empty_database));
    EXPECT_NE(library.last_error().find("library init"), std::string::npos) << library.last_error();
}

} // namespace
} // namespace ciku
