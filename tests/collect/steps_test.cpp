// The site texts of the collectors: the row patterns on pages as the sites write them, title
// cleaning, the record count reading and the page bytes repair.
#include <gmock/gmock.h>

#include <algorithm>

#include "collect/rank_word_steps.h"
#include "tests/collect/collect_harness.h"
#include "tests/collect/site_pages.h"
#include "text/charset.h"

namespace ciku::testing
{
namespace
{

// Checks the collectors' text steps against pages built from two sample rows: each site's row
// pattern must give every row's groups in page order, and no match at all when a page departs from
// the site's exact layout. The title cleaners must strip only their own markup. The record count
// reader, the page count and the NUL repair are pinned down case by case. matched_groups turns
// each match into UTF-8 group texts, so every expectation is written as plain strings.
const site_row first_row{"网站优化", "3", "1200", "800", "400", "5000", "http://a.test/1", "教程"};
const site_row second_row{"seo", "11", "90", "60", "30", "77", "http://a.test/2", "Hello World"};

// The groups of every match of pattern on page, as UTF-8.
std::vector<std::vector<std::string>> matched_groups(const std::string& pattern,
                                                     const std::string& page)
{
    // regex_all_matches fills matches with every match of pattern on page, in page order.
    std::vector<regex_match> matches;
    regex_all_matches(pattern, page, matches);
    std::vector<std::vector<std::string>> groups;
    for (const regex_match& match : matches) {
        std::vector<std::string> texts;
        // Group 0 is the whole match and is skipped; each capture is cut from the GBK page and
        // converted, so the expected tables can be written in UTF-8.
        for (int k = 1; k < static_cast<int>(match.groups.size()); ++k)
            texts.push_back(gbk_to_utf8(group_text(match, page, k)));
        groups.push_back(std::move(texts));
    }
    return groups;
}

struct pattern_case {
    const char* name;
    // A function returning the pattern, called when the test runs.
    const std::string& (*pattern)();
    std::string page; // GBK, as the run matches it
    // One vector per expected match, in page order; an empty list asserts that the pattern finds
    // nothing on the page.
    std::vector<std::vector<std::string>> groups;
};

class row_pattern : public ::testing::TestWithParam<pattern_case>
{
};

TEST_P(row_pattern, finds_each_row_of_a_result_page_with_its_fields)
{
    const pattern_case& c = GetParam();
    EXPECT_EQ(matched_groups(c.pattern(), c.page), c.groups);
}

// A site B page whose widest blank run is one blank short.
std::string site_b_page_one_blank_short()
{
    std::string page = site_b_result_page({first_row});
    // Removes one blank from the first run of 96 blanks, so a pattern that demands that whole run
    // must reject the page.
    page.erase(page.find(std::string(96, ' ')), 1);
    return page;
}

// A site A page with bare line feeds where the site writes CR LF.
std::string site_a_page_with_bare_line_feeds()
{
    std::string page = g(site_a_page("1", {first_row}));
    // Erasing the CR leaves at on the LF that followed it, so the next search resumes there and
    // each CR LF pair loses only its CR.
    for (size_t at = page.find("\r\n"); at != std::string::npos; at = page.find("\r\n", at))
        page.erase(at, 1);
    return page;
}

// Site A gives all eight site_row fields. Site B gives keyword, the third field, the second, the
// sixth, link and title, so first_row reads 1200 before 3. Site C gives keyword, the second, third
// and sixth fields, link and title, dropping 800 and 400. The last two cases are the malformed
// pages, which must give no match. The name lambda makes each case's name its test name.
INSTANTIATE_TEST_SUITE_P(
    sites, row_pattern,
    ::testing::Values(
        pattern_case{"site_a",
                     &site_a_row_pattern,
                     g(site_a_page("2", {first_row, second_row})),
                     {{"网站优化", "3", "1200", "800", "400", "5000", "http://a.test/1", "教程"},
                      {"seo", "11", "90", "60", "30", "77", "http://a.test/2", "Hello World"}}},
        pattern_case{"site_b_volume_before_rank",
                     &site_b_row_pattern,
                     site_b_result_page({first_row, second_row}),
                     {{"网站优化", "1200", "3", "5000", "http://a.test/1", "教程"},
                      {"seo", "90", "11", "77", "http://a.test/2", "Hello World"}}},
        pattern_case{"site_c",
                     &site_c_row_pattern,
                     site_c_page("2", {first_row, second_row}),
                     {{"网站优化", "3", "1200", "5000", "http://a.test/1", "教程"},
                      {"seo", "11", "90", "77", "http://a.test/2", "Hello World"}}},
        pattern_case{
            "site_a_needs_cr_lf", &site_a_row_pattern, site_a_page_with_bare_line_feeds(), {}},
        pattern_case{
            "site_b_needs_every_blank", &site_b_row_pattern, site_b_page_one_blank_short(), {}}),
    [](const auto& test_row) { return std::string(test_row.param.name); });

struct title_case {
    const char* name;
    // The cleaner under test: strip_title_spans or clean_site_b_title.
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

// strip_title_spans removes the opening span with the one colour style and every lowercase closing
// span, but keeps other styles and uppercase tags. clean_site_b_title drops lowercase em tags,
// ASCII blanks and the greater-than entity, but keeps uppercase tags and the full-width blank.
// Trace of b_order: dropping "<em>" leaves "<em>&g t;", dropping the blank gives "<em>&gt;", and
// dropping "&gt;" leaves "<em>".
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
    // Separators are dropped wherever they stand, and a leading blank and a leading minus are
    // accepted. Reading stops at the first other character after the digits, so "12 34" reads 12.
    // Text without leading digits reads 0, and a value past 64 bits clamps to INT64_MAX.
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
    // Counts at or below zero give no pages; otherwise the count is divided by the page size and
    // rounded up: 26 by 25 gives 2, 137 by 20 gives 7, 1234 by 20 gives 62.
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
    // The s suffix keeps the embedded NUL, where a plain literal would end at it.
    EXPECT_EQ(repair_nul_dots("a\0....b"s), "a....b");
    // Each of the three NULs has four dots after it, so all three go and twelve dots remain.
    EXPECT_EQ(repair_nul_dots("\0....\0....\0...."s), "............");
    // Three dots are not enough, so the NUL stays.
    EXPECT_EQ(repair_nul_dots("a\0...b"s), "a\0...b"s);
    // Only the second NUL has four dots after it; the first is followed by a NUL and stays.
    EXPECT_EQ(repair_nul_dots("\0\0....."s), "\0....."s);
    EXPECT_EQ(repair_nul_dots(""), "");
}

} // namespace
} // namespace ciku::testing
