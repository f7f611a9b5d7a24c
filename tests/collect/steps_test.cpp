// The site texts of the collectors: row patterns byte for byte, title cleaning, the record
// count reading and the page bytes repair.
#include <gmock/gmock.h>

#include <algorithm>

#include "collect/rank_word_steps.h"
#include "tests/collect/collect_harness.h"

namespace ciku::testing
{
namespace
{

size_t count_of(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

// The blank runs of a text, in order.
std::vector<size_t> blank_runs(const std::string& text)
{
    std::vector<size_t> runs;
    size_t run = 0;
    for (char c : text + "x") {
        if (c == ' ') {
            ++run;
        } else if (run > 0) {
            runs.push_back(run);
            run = 0;
        }
    }
    return runs;
}

TEST(row_patterns, are_byte_for_byte_as_the_sites_need)
{
    const std::string& a = site_a_row_pattern();
    EXPECT_EQ(count_of(a, "\r\n"), 14u);
    EXPECT_EQ(count_of(a, "\n"), 14u) << "the last line's \\n is the pattern's escape, no LF";
    EXPECT_FALSE(a.ends_with("\r\n"));
    EXPECT_TRUE(a.starts_with("<td>\\d+</td>\r\n<td class=\"blue t_l word\">\r\n"));
    EXPECT_TRUE(a.ends_with("href=\"(.*?)\">(.*?)\\n?</td>"));

    const std::string& b = site_b_row_pattern();
    EXPECT_EQ(b.size(), 596u);
    EXPECT_EQ(count_of(b, "\r\n"), 4u);
    EXPECT_TRUE(b.starts_with("tr >\r\n"));
    std::vector<size_t> long_runs = blank_runs(b);
    std::erase(long_runs, 1u);
    EXPECT_THAT(long_runs, ::testing::ElementsAre(49, 48, 48, 48, 96));
    EXPECT_EQ(b.find('\t'), std::string::npos);

    const std::string& c = site_c_row_pattern();
    EXPECT_EQ(c.size(), 363u);
    EXPECT_EQ(c.find('\n'), std::string::npos);
    EXPECT_TRUE(c.starts_with("<tr  bgcolor="));
    EXPECT_NE(c.find(g("第(\\d+)位")), std::string::npos);
}

struct title_case {
    const char* name;
    std::string (*clean)(std::string_view);
    std::string in;
    std::string out;
};

class title_cleaning : public ::testing::TestWithParam<title_case>
{
};

TEST_P(title_cleaning, removes_only_the_site_markup)
{
    EXPECT_EQ(GetParam().clean(g(GetParam().in)), g(GetParam().out));
}

INSTANTIATE_TEST_SUITE_P(
    titles, title_cleaning,
    ::testing::Values(
        title_case{"a_spans", strip_title_spans,
                   "<span style=\"color:#090\">网站</span>优化</span>", "网站优化"},
        title_case{"a_other_spans_stay", strip_title_spans, "<span style=\"color:red\">x</span>",
                   "<span style=\"color:red\">x"},
        title_case{"a_case_respected", strip_title_spans, "a</SPAN>b", "a</SPAN>b"},
        title_case{"b_em_blanks_gt", clean_site_b_title, "<em>seo</em> 优化 &gt; 教程",
                   "seo优化教程"},
        title_case{"b_english_loses_blanks", clean_site_b_title, "Hello World", "HelloWorld"},
        title_case{"b_capital_em_stays", clean_site_b_title, "<EM>x</EM>", "<EM>x</EM>"},
        title_case{"b_full_width_blank_stays", clean_site_b_title, "a　b", "a　b"},
        // One pass per removal, in order: an "<em>" that a removal joins stays, and an
        // "&gt;" that the blank removal joins goes.
        title_case{"b_order", clean_site_b_title, "<e<em>m>&g t;", "<em>"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(read_record_count, removes_thousands_separators)
{
    const std::vector<std::pair<std::string, int64_t>> cases{
        {"1,234", 1234},    {"1,234,567</font>", 1234567},
        {" 26</span>", 26}, {"", 0},
        {"abc", 0},         {"12 34", 12},
        {"-3", -3},         {",5", 5},
        {"7,", 7},          {"99999999999999999999", INT64_MAX},
    };
    for (const auto& [text, count] : cases)
        EXPECT_EQ(read_record_count(text), count) << text;
}

TEST(page_count, rounds_up_and_ignores_counts_below_one)
{
    EXPECT_EQ(page_count(0, 25), 0);
    EXPECT_EQ(page_count(-7, 25), 0);
    EXPECT_EQ(page_count(25, 25), 1);
    EXPECT_EQ(page_count(26, 25), 2);
    EXPECT_EQ(page_count(137, 20), 7);
    EXPECT_EQ(page_count(1234, 20), 62);
}

TEST(repair_nul_dots, drops_only_a_nul_before_four_full_stops)
{
    using namespace std::string_literals;
    EXPECT_EQ(repair_nul_dots("a\0....b"s), "a....b");
    EXPECT_EQ(repair_nul_dots("\0....\0....\0...."s), "............");
    EXPECT_EQ(repair_nul_dots("a\0...b"s), "a\0...b"s);
    EXPECT_EQ(repair_nul_dots("\0\0....."s), "\0....."s);
    EXPECT_EQ(repair_nul_dots(""), "");
}

} // namespace
} // namespace ciku::testing
