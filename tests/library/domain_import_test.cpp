// The domain import: how a file's bytes become lines, and how repeats leave the queue.
#include <gtest/gtest.h>

#include <fstream>

#include "library/domain_import.h"
#include "run/domain_list.h"
#include "tests/library/temp_folder.h"

namespace ciku
{
namespace
{

using lines = std::vector<std::string>;

// Checks read_lines, remove_duplicates and import_lines on files written byte for byte into a
// temporary folder. read_lines splits on LF and drops a CR only before an LF. It keeps blanks and
// empty lines, stops at the first NUL or Ctrl-Z byte, and reads nothing from a missing path or a
// folder. remove_duplicates keeps each line's last occurrence, case-sensitively. import_lines
// appends a file's lines to a domain_list and then removes repeats across the whole queue, unless
// its third argument is true.
struct read_case {
    const char* name;
    std::string bytes;
    lines expected;
};

class read_lines_test : public ::testing::TestWithParam<read_case>
{
};

TEST_P(read_lines_test, gives_the_lines_of_the_file)
{
    testing::temp_folder folder;
    // Binary mode writes every byte, CR and NUL included, as the case lists it.
    std::ofstream(folder / "d.txt", std::ios::binary) << GetParam().bytes;
    EXPECT_EQ(read_lines(folder / "d.txt"), GetParam().expected);
}

// The NUL case passes its length, so the string keeps the bytes after the NUL. The Ctrl-Z literal
// is split so that the following b is not read into the hex escape.
INSTANTIATE_TEST_SUITE_P(
    files, read_lines_test,
    ::testing::Values(
        read_case{"lf", "a.com\nb.com\n", {"a.com", "b.com"}},
        read_case{"crlf", "a.com\r\nb.com\r\n", {"a.com", "b.com"}},
        read_case{"last_line_without_lf", "a.com\nb.com", {"a.com", "b.com"}},
        read_case{
            "empty_lines_are_entries", "a.com\n\n\nb.com\r\n\r\n", {"a.com", "", "", "b.com", ""}},
        read_case{"blanks_kept", " a.com \t\n", {" a.com \t"}},
        read_case{"lone_cr_is_kept", "a\rb\nc\r", {"a\rb", "c\r"}},
        read_case{
            "nul_ends_the_file", std::string("a.com\nb.c\0om\nc.com\n", 19), {"a.com", "b.c"}},
        read_case{"ctrl_z_ends_the_file",
                  "a.com\n\x1A"
                  "b.com\n",
                  {"a.com"}},
        read_case{"empty_file", "", {}},
        read_case{"gbk_bytes_untouched", "\xD6\xD0\xCE\xC4.com\n", {"\xD6\xD0\xCE\xC4.com"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(domain_import, a_missing_file_reads_nothing)
{
    testing::temp_folder folder;
    EXPECT_EQ(read_lines(folder / "missing.txt"), lines{});
    // A folder path also reads as no lines.
    EXPECT_EQ(read_lines(folder.path()), lines{});
}

TEST(domain_import, duplicates_keep_their_last_occurrence_in_place)
{
    // remove_duplicates returns the size left; empty lines are deduplicated like any other, so
    // four entries with three empties leave x and one empty.
    struct {
        lines in, out;
    } cases[] = {
        {{"a.com", "b.com", "a.com"}, {"b.com", "a.com"}},
        {{"A.com", "a.com", "A.com"}, {"a.com", "A.com"}},
        {{"", "x", "", ""}, {"x", ""}},
        {{"c", "b", "a"}, {"c", "b", "a"}},
        {{}, {}},
    };
    for (auto& c : cases) {
        lines list = c.in;
        EXPECT_EQ(remove_duplicates(list), c.out.size());
        EXPECT_EQ(list, c.out);
    }
}

TEST(domain_import, import_appends_and_removes_repeats_in_one_step)
{
    testing::temp_folder folder;
    // The last line has no line end. b.com is already queued, so after the append it keeps only
    // its later place, after x.com.
    std::ofstream(folder / "d.txt", std::ios::binary) << "a.com\r\nb.com\r\na.com\r\nA.com";
    domain_list queue;
    queue.append("b.com");
    queue.append("x.com");
    import_lines(folder / "d.txt", queue);
    EXPECT_EQ(queue.snapshot(), (lines{"x.com", "b.com", "a.com", "A.com"}));

    // The same file again changes nothing.
    import_lines(folder / "d.txt", queue);
    EXPECT_EQ(queue.snapshot(), (lines{"x.com", "b.com", "a.com", "A.com"}));

    // With true the repeats stay: four lines appended to the four queued give 8.
    import_lines(folder / "d.txt", queue, true);
    EXPECT_EQ(queue.size(), 8u);
    // A missing file adds nothing; repeats already queued still go.
    import_lines(folder / "missing.txt", queue);
    EXPECT_EQ(queue.snapshot(), (lines{"x.com", "b.com", "a.com", "A.com"}));
}

} // namespace
} // namespace ciku
