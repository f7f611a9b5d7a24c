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
#include "tests/support/recording_view.h"
#include "text/charset.h"

namespace ciku
{
namespace
{

using testing::recording_view;
using testing::temp_folder;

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
        ASSERT_TRUE(keyword_library::create(library_file(m_home.path())));
        open_library(m_library, m_home.path(), m_view);
        ASSERT_TRUE(m_library.is_open());
    }

    // The filter's result as the browser list shows it.
    testing::recorded_list filter(const std::string& text)
    {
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

TEST(keyword_library_file, create_makes_an_empty_library_and_never_overwrites_one)
{
    temp_folder home;
    const auto file = library_file(home.path());
    ASSERT_TRUE(keyword_library::create(file));
    {
        keyword_library library;
        ASSERT_TRUE(library.open(file));
        EXPECT_EQ(library.count_library_rows(), 0);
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

    EXPECT_FALSE(library.run_sql(insert_with_device_volumes(sample_row("a"))));
    EXPECT_EQ(library.count_library_rows(), 0);
    show_library_count(library, view);
    EXPECT_EQ(view.caption(control_id::count_label), CIKU_GBK("数据库共有0条数据"));

    view.set_text(control_id::filter_box, "%");
    filter_library(library, view);
    const auto list = view.list(list_id::library);
    EXPECT_EQ(list.headings, filter_headings());
    EXPECT_TRUE(list.rows.empty());
    EXPECT_TRUE(view.enabled(control_id::filter_button));
    EXPECT_EQ(view.messages().size(), 1u) << "later failures are quiet";
}

TEST_F(library_test, twenty_five_rows_count_as_twenty_five)
{
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(
            m_library.run_sql(insert_without_device_volumes(sample_row("k" + std::to_string(i)))));
    EXPECT_EQ(m_library.count_library_rows(), 25);
    show_library_count(m_library, m_view);
    EXPECT_EQ(m_view.caption(control_id::count_label), CIKU_GBK("数据库共有25条数据"));
}

TEST_F(library_test, rows_of_both_forms_come_back_in_the_ten_columns)
{
    rank_word_row a = sample_row(CIKU_GBK("手机壳"));
    rank_word_row b = sample_row(CIKU_GBK("手机支架"));
    ASSERT_TRUE(m_library.run_sql(insert_with_device_volumes(a)));
    ASSERT_TRUE(m_library.run_sql(insert_without_device_volumes(b)));
    ASSERT_TRUE(m_library.run_sql(insert_with_device_volumes(sample_row("other"))));

    const auto list = filter(CIKU_GBK("手机"));
    EXPECT_EQ(list.headings, filter_headings());
    EXPECT_EQ(list.widths, std::vector<int>(10, 50));
    ASSERT_EQ(list.rows.size(), 2u);
    EXPECT_EQ(list.rows[0], (std::vector<std::string>{"1", a.keyword, "3", "1200", "800", "400",
                                                      "56", a.real_link, a.title, a.collected_at}));
    // Form B leaves pc and mobile to the table: empty cells.
    EXPECT_EQ(list.rows[1], (std::vector<std::string>{"2", b.keyword, "3", "1200", "", "", "56",
                                                      b.real_link, b.title, b.collected_at}));

    // The file holds UTF-8 texts and numbers in the figure columns.
    const auto raw = raw_row(file(), 2);
    ASSERT_EQ(raw.size(), 10u);
    EXPECT_EQ(raw[1], "手机支架");
    EXPECT_EQ(raw[4], "<null>");
    EXPECT_EQ(raw[8], "示例标题");
}

TEST_F(library_test, quotes_in_texts_are_stored_and_found_exactly)
{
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
        row.keyword = "b" + text;
        ASSERT_TRUE(m_library.run_sql(insert_without_device_volumes(row))) << text;
    }
    EXPECT_EQ(m_library.count_library_rows(), 2 * static_cast<int64_t>(texts.size()));

    for (const auto& text : texts) {
        const auto rows = filter(text).rows;
        bool found_a = false;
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

TEST_F(library_test, percent_and_underscore_in_the_filter_act_as_wildcards)
{
    for (const char* keyword : {"ab", "axb", "a_b", "a%b", "xyz"})
        ASSERT_TRUE(m_library.run_sql(insert_without_device_volumes(sample_row(keyword))));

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

TEST_F(library_test, a_filter_without_matches_leaves_the_headings_and_an_empty_filter_does_nothing)
{
    ASSERT_TRUE(m_library.run_sql(insert_without_device_volumes(sample_row("ab"))));
    recording_view view;
    view.set_text(control_id::filter_box, "zz");
    filter_library(m_library, view);
    EXPECT_EQ(view.list(list_id::library).headings, filter_headings());
    EXPECT_TRUE(view.list(list_id::library).rows.empty());

    recording_view idle;
    filter_library(m_library, idle);
    EXPECT_EQ(idle.calls(), std::vector<std::string>{std::string("text ") +
                                                     control_name(control_id::filter_box)});
}

TEST_F(library_test, figures_that_are_not_plain_numbers_never_reach_the_statement)
{
    const std::vector<std::string> figures = {
        "", "1); delete from ciku; --", "12a", "1 2", "--1", "1.", "0x10"};
    for (const auto& figure : figures) {
        rank_word_row row = sample_row("k");
        row.search_volume = figure;
        EXPECT_EQ(insert_with_device_volumes(row), "") << figure;
        EXPECT_EQ(insert_without_device_volumes(row), "") << figure;
        EXPECT_FALSE(m_library.run_sql(insert_with_device_volumes(row))) << figure;
        row.search_volume = "1";
        row.pc_volume = figure;
        EXPECT_EQ(insert_with_device_volumes(row), "") << figure;
        EXPECT_NE(insert_without_device_volumes(row), "") << "form B has no pc: " << figure;
    }
    rank_word_row row = sample_row("k");
    row.rank = "-2";
    row.indexed_pages = "1.5";
    EXPECT_TRUE(m_library.run_sql(insert_with_device_volumes(row)));
    EXPECT_EQ(m_library.count_library_rows(), 1);
}

TEST_F(library_test, the_statements_are_built_exactly_as_the_collectors_write_them)
{
    rank_word_row row = sample_row("it's");
    row.title = "T";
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
    for (const std::string statement : {"", "insert into nowhere values(1)",
                                        "insert into ciku(keyword) values('a'); "
                                        "insert into ciku(keyword) values('b')",
                                        "insert into ciku(keyword, paiming) values('a',)"})
        EXPECT_FALSE(m_library.run_sql(statement)) << statement;
    EXPECT_EQ(m_library.count_library_rows(), 0);

    // Another connection can write at once: no lock is held.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &other), SQLITE_OK);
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
    ASSERT_EQ(sqlite3_exec(other, "begin immediate; insert into ciku(keyword) values('first')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    bool stored = false;
    std::jthread writer(
        [&] { stored = m_library.run_sql(insert_without_device_volumes(sample_row("second"))); });
    // Long enough for the writer to meet the lock (the outcome is the same if it has not).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(sqlite3_exec(other, "commit", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    writer.join();
    EXPECT_TRUE(stored) << "the row was dropped instead of waiting for the other writer";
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
        if (pipe(ready) != 0 || pipe(release) != 0)
            return;
        m_child = fork();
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
        m_locked = m_child > 0 && read(ready[0], &answer, 1) == 1 && answer == 1;
        ::close(ready[0]);
    }
    ~lock_holder() { release(); }

    bool holds_lock() const { return m_locked; }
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

    other.release();
    EXPECT_EQ(library.count_library_rows(), 0);
    EXPECT_TRUE(library.run_sql(insert_without_device_volumes(sample_row("after"))));
    EXPECT_EQ(library.count_library_rows(), 1);
}

TEST_F(library_test, the_list_is_rebuilt_from_the_select_list_in_batches)
{
    for (int i = 0; i < 2500; ++i)
        ASSERT_TRUE(
            m_library.run_sql(insert_without_device_volumes(sample_row("k" + std::to_string(i)))));

    recording_view view;
    // A select list item without "as " adds no column; its value is still read, by its text.
    query_to_list(m_library, CIKU_GBK("select keyword, id as 序号 ,  gettime as 时间 from ciku"),
                  view, list_id::library);
    const auto calls = view.calls();
    const std::string list = list_name(list_id::library);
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
    EXPECT_EQ(result.rows[7], (std::vector<std::string>{"k7", "8", "2024-05-06 07:08:09"}));
}

// The window's view waits for the window thread while it takes a batch, and the window thread
// may be counting the library at that moment: a batch must be handed over with the lock free.
TEST_F(library_test, batches_are_handed_over_with_the_library_free_and_a_stop_ends_the_reading)
{
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(
            m_library.run_sql(insert_without_device_volumes(sample_row("k" + std::to_string(i)))));

    std::stop_source stop;
    std::vector<size_t> batch_sizes;
    std::vector<int64_t> counts_seen;
    const bool finished = m_library.query(
        "select keyword from ciku", {"keyword"},
        [&](std::vector<keyword_library::text_row>&& batch) {
            batch_sizes.push_back(batch.size());
            std::thread other([&] { counts_seen.push_back(m_library.count_library_rows()); });
            other.join();
            if (batch_sizes.size() == 2)
                stop.request_stop();
        },
        2, stop.get_token());

    EXPECT_FALSE(finished);
    EXPECT_EQ(batch_sizes, (std::vector<size_t>{2, 2}));
    EXPECT_EQ(counts_seen, (std::vector<int64_t>{5, 5}));
    EXPECT_TRUE(m_library.query(
        "select keyword from ciku", {"keyword"}, [](auto&&) {}, 2));
}

TEST_F(library_test, a_query_the_database_rejects_leaves_the_headings)
{
    recording_view view;
    query_to_list(m_library, "select nonsense as a, keyword as b from nowhere", view,
                  list_id::library);
    EXPECT_EQ(view.list(list_id::library).headings, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(view.list(list_id::library).rows.empty());
    EXPECT_TRUE(view.enabled(control_id::filter_button));
}

TEST_F(library_test, threads_sharing_the_connection_lose_no_row)
{
    // What is set up once per process (the converters' tables, the texts kept converted) is set
    // up before the threads start, so that a race checker run over this test sees only how the
    // threads share the connection.
    sample_row("0");
    filter("1-");
    std::vector<std::jthread> writers;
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
    writers.clear();
    reader.join();
    EXPECT_EQ(m_library.count_library_rows(), 400);
}

} // namespace
} // namespace ciku
