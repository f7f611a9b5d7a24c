// A process killed while it stores rows leaves a sound library holding exactly the committed
// rows.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "library/keyword_library.h"
#include "tests/library/temp_folder.h"

namespace ciku
{
namespace
{

// The child: stores rows k0, k1, ... one transaction each and writes each number to the pipe
// once its row has committed. Never returns.
[[noreturn]] void store_until_killed(const std::filesystem::path& file, int report_fd)
{
    keyword_library library;
    if (!library.open(file))
        ::_exit(3);
    for (int i = 0;; ++i) {
        rank_word_row row;
        row.keyword = "k" + std::to_string(i);
        row.rank = row.search_volume = row.pc_volume = row.mobile_volume = row.indexed_pages =
            std::to_string(i);
        row.real_link = "http://example.com/" + std::to_string(i);
        row.title = std::string(200, 't');
        row.collected_at = "2024-01-01 00:00:00";
        if (!library.run_sql(insert_with_device_volumes(row)))
            ::_exit(4);
        const std::string line = std::to_string(i) + "\n";
        if (::write(report_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            ::_exit(5);
    }
}

TEST(library_crash, a_killed_writer_leaves_exactly_the_committed_rows)
{
    testing::temp_folder home;
    const auto file = library_file(home.path());
    ASSERT_TRUE(keyword_library::create(file));

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        store_until_killed(file, report[1]);
    }
    ::close(report[1]);

    // Let it commit a good number of rows, then kill it in the middle of whatever it does.
    FILE* lines = ::fdopen(report[0], "r");
    ASSERT_NE(lines, nullptr);
    std::set<std::string> reported;
    char buffer[64];
    while (reported.size() < 3000 && std::fgets(buffer, sizeof buffer, lines))
        reported.insert("k" + std::string(buffer, std::strcspn(buffer, "\n")));
    ::kill(child, SIGKILL);
    // What it reported before it died counts too.
    while (std::fgets(buffer, sizeof buffer, lines))
        reported.insert("k" + std::string(buffer, std::strcspn(buffer, "\n")));
    std::fclose(lines);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, status " << status;
    ASSERT_GE(reported.size(), 3000u);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "pragma integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);

    std::set<std::string> stored;
    sqlite3_stmt* rows = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "select keyword, length(title), paiming from ciku", -1, &rows,
                                 nullptr),
              SQLITE_OK);
    while (sqlite3_step(rows) == SQLITE_ROW) {
        const std::string keyword = reinterpret_cast<const char*>(sqlite3_column_text(rows, 0));
        EXPECT_EQ(sqlite3_column_int(rows, 1), 200) << keyword;
        EXPECT_EQ("k" + std::to_string(sqlite3_column_int(rows, 2)), keyword);
        stored.insert(keyword);
    }
    sqlite3_finalize(rows);
    sqlite3_close(db);

    // Every reported row is there; at most the one row that committed just before the kill,
    // too late to be reported, comes on top.
    for (const auto& keyword : reported)
        EXPECT_TRUE(stored.count(keyword)) << keyword << " committed but lost";
    EXPECT_LE(stored.size(), reported.size() + 1);
    if (stored.size() == reported.size() + 1) {
        EXPECT_TRUE(stored.count("k" + std::to_string(reported.size())));
    }
}

} // namespace
} // namespace ciku
