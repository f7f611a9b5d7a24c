// Tests of the whole-page regex matching: the fixed options and status texts, the group texts,
// agreement with the engine's own repeated search, and the stop request and time budget.
#include "text/regex_match.h"

#include <locale>

#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include "text/charset.h"
#include "text/gbk_text.h"

namespace ciku
{
namespace
{

// Expected status when the source is empty; text_to_int reads it as 0, so a caller that treats the
// status as a count sees no matches.
const std::string& empty_source_text()
{
    return CIKU_GBK("错误：原文本为空");
}
// Expected status when the pattern does not compile; in that case the match list is left exactly
// as it was.
const std::string& bad_pattern_text()
{
    return CIKU_GBK("错误：正则创建失败，请检查正则表达式语句是否有误！");
}
const std::string& no_match_text()
{
    return CIKU_GBK("匹配失败，请检检查正则语句是否有误，数量：0");
}

// The text of group k of every match.
std::vector<std::string> groups_of(const std::vector<regex_match>& matches,
                                   const std::string& source, int k)
{
    // A group that took no part in its match gives the empty text here, so such a group appears as
    // "" in the list.
    std::vector<std::string> texts;
    for (const regex_match& m : matches)
        texts.push_back(group_text(m, source, k));
    return texts;
}

// One table row. name becomes the test name, so it must be a valid identifier. group is the index
// passed to group_text. expected lists that group's text for each match, in order; an empty list
// means the no-match status is expected.
struct match_case {
    const char* name;
    std::string pattern, source;
    int group;
    std::vector<std::string> expected;
};

class regex_all_matches_test : public ::testing::TestWithParam<match_case>
{
};

TEST_P(regex_all_matches_test, finds_every_match)
{
    const match_case& c = GetParam();
    std::vector<regex_match> matches(3); // replaced, whatever it held
    // On success the status is the decimal count of matches as text, for example "2" for two
    // matches.
    const std::string status = regex_all_matches(c.pattern, c.source, matches);
    EXPECT_EQ(groups_of(matches, c.source, c.group), c.expected);
    if (c.expected.empty())
        EXPECT_EQ(status, no_match_text());
    else
        EXPECT_EQ(status, std::to_string(c.expected.size()));
    // The status converts to the match count in both outcomes: "2" gives 2, and the no-match text
    // gives 0.
    EXPECT_EQ(text_to_int(status), static_cast<int64_t>(c.expected.size()));
}

using texts = std::vector<std::string>;

// The rows show the fixed options. Letter case is ignored for ASCII only. A dot takes LF and CR. ^
// and $ hold only at the very start and end of the source, never at a line break or before a final
// LF. After a match, the search resumes at its end, so "aaaaa" gives two "aa" and leaves the last
// byte. An empty match moves on one byte, so x* on "ab" matches empty at 0, 1 and 2. A class sees
// single bytes: [乗] yields its two bytes as two separate matches.
INSTANTIATE_TEST_SUITE_P(
    cases, regex_all_matches_test,
    ::testing::Values(
        match_case{"case_ignored", "<td>(\\d+)</td>", "<TD>7</TD><td>8</td>", 1, texts{"7", "8"}},
        match_case{"dot_takes_lf", "a.b", "a\nb", 0, texts{"a\nb"}},
        match_case{"dot_takes_cr_lf", "a..b", "a\r\nb", 0, texts{"a\r\nb"}},
        match_case{"caret_not_after_line_break", "^x", "y\r\nx", 0, texts{}},
        match_case{"caret_at_start_only", "^x", "xx", 0, texts{"x"}},
        match_case{"dollar_not_before_line_break", "x$", "x\r\ny", 0, texts{}},
        match_case{"dollar_not_before_final_lf", "x$", "x\n", 0, texts{}},
        match_case{"dollar_at_end", "x$", "x\nx", 0, texts{"x"}},
        match_case{"next_search_from_match_end", "aa", "aaaaa", 0, texts{"aa", "aa"}},
        match_case{"no_match", "<b>", "<i>x</i>", 0, texts{}},
        match_case{"chinese_bytes", CIKU_GBK("找到(\\d+)个"), CIKU_GBK("找到12个，找到3个"), 1,
                   texts{"12", "3"}},
        // Letter case is ASCII only: 碼 (B4 61) is not 碅 (B4 41).
        match_case{"chinese_not_folded", CIKU_GBK("碅"), CIKU_GBK("碼碅"), 0,
                   texts{CIKU_GBK("碅")}},
        // A trail byte that reads as syntax (5C, a backslash, in 乗 81 5C) is still part of its
        // character.
        match_case{"chinese_with_backslash_trail", CIKU_GBK("乗(\\d)"), CIKU_GBK("乗1 乗2"), 1,
                   texts{"1", "2"}},
        match_case{"chinese_with_bar_trail", CIKU_GBK("皘"), CIKU_GBK("x皘"), 0,
                   texts{CIKU_GBK("皘")}},
        match_case{"chinese_trail_in_quote", CIKU_GBK("\\Q碅乗\\E"), CIKU_GBK("碼乗碅乗"), 0,
                   texts{CIKU_GBK("碅乗")}},
        match_case{"chinese_in_class", CIKU_GBK("[乗]"), CIKU_GBK("乗"), 0, texts{"\x81", "\\"}},
        match_case{"word_boundary_sees_previous_byte", "\\bab", "xab ab", 0, texts{"ab"}},
        match_case{"lookbehind_sees_previous_byte", "(?<=x)b", "abxb", 0, texts{"b"}},
        match_case{"lazy_rows", "<tr>(.*?)</tr>", "<tr>1</tr>\r\n<TR>2</TR>", 1, texts{"1", "2"}},
        match_case{"alternation", "ab|CD", "cdxab", 0, texts{"cd", "ab"}},
        match_case{"escaped_prefix", "\\.com/(\\w+)", "a.com/x b.COM/y", 1, texts{"x", "y"}},
        match_case{"optional_prefix_byte", "ab?c", "ac abc", 0, texts{"ac", "abc"}},
        match_case{"empty_matches_step_on", "x*", "ab", 0, texts{"", "", ""}}),
    [](const auto& test_row) { return std::string(test_row.param.name); });

// Both failures exercised here leave the caller's list untouched. The hand-added group in the
// first entry shows that no entry is rebuilt.
TEST(regex_all_matches_status, failures_leave_the_list_as_it_was)
{
    std::vector<regex_match> matches(2);
    matches[0].groups.push_back({true, 1, 2});

    // The unbalanced parenthesis fails to compile, yet the list keeps its size and its first
    // entry's group.
    EXPECT_EQ(regex_all_matches("(<td>", "<td>", matches), bad_pattern_text());
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].groups.size(), 1u);

    // The empty source is reported before the pattern is looked at.
    EXPECT_EQ(regex_all_matches("(<td>", "", matches), empty_source_text());
    EXPECT_EQ(regex_all_matches("<td>", "", matches), empty_source_text());
    // The empty source does not clear the list either, whatever the pattern.
    EXPECT_EQ(matches.size(), 2u);

    // Both error texts count as zero matches when read as a number.
    EXPECT_EQ(text_to_int(bad_pattern_text()), 0);
    EXPECT_EQ(text_to_int(empty_source_text()), 0);
}

TEST(group_text, groups_that_did_not_take_part)
{
    std::vector<regex_match> matches;
    const std::string source = "b";
    ASSERT_EQ(regex_all_matches("(a)?b", source, matches), "1");
    // groups holds group 0, the whole match, plus one entry per capture, so one capture gives a
    // size of 2.
    ASSERT_EQ(matches[0].groups.size(), 2u);
    EXPECT_FALSE(matches[0].groups[1].matched);
    EXPECT_EQ(group_text(matches[0], source, 0), "b");
    EXPECT_EQ(group_text(matches[0], source, 1), "");
    // An index past the last group gives the empty text, as does a negative index; neither case
    // fails.
    EXPECT_EQ(group_text(matches[0], source, 2), "");
    EXPECT_EQ(group_text(matches[0], source, -1), "");
    // A shorter source than the matched one gives no bytes from outside it.
    EXPECT_EQ(group_text(matches[0], "", 0), "");
}

// 前 takes two GBK bytes, so <a> starts at offset 2. Group 1 starts 3 bytes later at 5, and 中文 is 4
// bytes long.
TEST(group_text, offsets_and_lengths_are_bytes_of_the_source)
{
    std::vector<regex_match> matches;
    const std::string source = CIKU_GBK("前<a>中文</a>");
    ASSERT_EQ(regex_all_matches("<a>(.*?)</a>", source, matches), "1");
    EXPECT_EQ(matches[0].groups[0].offset, 2u);
    EXPECT_EQ(matches[0].groups[1].offset, 5u);
    EXPECT_EQ(matches[0].groups[1].length, 4u);
    EXPECT_EQ(group_text(matches[0], source, 1), CIKU_GBK("中文"));
}

// Boost's own repeated search: each search starts where the previous match ended (one byte
// further after an empty match) and sees the bytes before it.
std::vector<std::vector<std::pair<long, long>>>
engine_matches(const std::string& pattern, const std::string& source, bool ignore_case)
{
    // The classic locale keeps case folding to ASCII, as in the rows above. Without icase the
    // second operand is perl again, which adds nothing.
    boost::regex re;
    re.imbue(std::locale::classic());
    re.assign(pattern,
              boost::regex::perl | (ignore_case ? boost::regex::icase : boost::regex::perl));
    std::vector<std::vector<std::pair<long, long>>> all;
    const char* begin = source.data();
    const char* end = begin + source.size();
    boost::cmatch m;
    // The loop runs while from equals the size too, so an empty match at the very end is found.
    for (size_t from = 0; from <= source.size();) {
        // match_single_line makes ^ and $ hold only at the buffer ends, and a dot takes line
        // breaks by default in Boost's perl syntax; together these give the fixed options under
        // test.
        auto flags = boost::match_default | boost::match_single_line;
        // Past the start, the byte before begin + from counts as text. \b, look-behind and ^ then
        // see it instead of treating each resumed search as a new start of text.
        if (from > 0)
            flags |= boost::match_prev_avail;
        if (!boost::regex_search(begin + from, end, m, re, flags, begin))
            break;
        std::vector<std::pair<long, long>> groups;
        // Offsets are taken from the source start, because m[k].first points into source; an
        // unmatched group is recorded as (-1, -1).
        for (size_t k = 0; k < m.size(); ++k)
            groups.emplace_back(m[k].matched ? m[k].first - begin : -1,
                                m[k].matched ? m[k].length() : -1);
        all.push_back(groups);
        // Without the extra byte after an empty match the same empty match would repeat forever.
        // For x* on "ab", from goes 0, 1, 2, 3 and the loop ends with three matches.
        from = static_cast<size_t>(m[0].second - begin) + (m[0].length() == 0 ? 1 : 0);
    }
    return all;
}

std::vector<std::vector<std::pair<long, long>>> driven_matches(const std::string& pattern,
                                                               const std::string& source)
{
    // The status is not read: on any failure the list stays empty, which is what is compared.
    std::vector<regex_match> matches;
    regex_all_matches(pattern, source, matches);
    std::vector<std::vector<std::pair<long, long>>> all;
    for (const regex_match& m : matches) {
        std::vector<std::pair<long, long>> groups;
        for (const regex_group& g : m.groups)
            groups.emplace_back(g.matched ? static_cast<long>(g.offset) : -1,
                                g.matched ? static_cast<long>(g.length) : -1);
        all.push_back(groups);
    }
    return all;
}

// Every pattern is run against every source. The full group lists must equal Boost's case-ignoring
// search. Then regex_first_groups must equal the texts derived from Boost's case-respecting
// search.
TEST(regex_all_matches, agrees_with_the_engines_own_search)
{
    // Patterns with and without a literal start, anchors, alternatives, classes, look-arounds,
    // escapes, inline options and empty matches; sources with case, line breaks and GBK.
    const std::vector<std::string> patterns = {"<td>(\\d+)</td>",
                                               "<TD>",
                                               "td",
                                               "a.b",
                                               "^a",
                                               "a$",
                                               "^",
                                               "$",
                                               "\\Aa",
                                               "b\\z",
                                               "\\ba\\w*",
                                               "\\Bb",
                                               "(?<=a)b",
                                               "(?<!a)b",
                                               "a(?=b)",
                                               "x*",
                                               "",
                                               "a|b",
                                               "(a)|b",
                                               "[ab]c",
                                               "[]a]",
                                               "[^a]b",
                                               "\\.",
                                               "\\\\",
                                               "\\d+",
                                               ".*b",
                                               ".*?b",
                                               "(.*)c",
                                               "ab?c",
                                               "a{2}",
                                               "a+b",
                                               "(?i)A",
                                               "(?-i)A",
                                               "(?x) a b",
                                               "a(?#x|y)b",
                                               "a\\Qb|c\\E",
                                               "\\Gab",
                                               "\\<ab",
                                               "\\Ka",
                                               "(a)?(b)",
                                               "(?:a|b)c",
                                               "ab|",
                                               "\\x41",
                                               "\\Qab",
                                               "a\\|b",
                                               "\r\n<",
                                               "b\r?\n",
                                               CIKU_GBK("中(文)"),
                                               CIKU_GBK("中?"),
                                               CIKU_GBK("[中]"),
                                               std::string("a\0b", 3),
                                               "<a href=\"(.*?)\">(.*?)\\n?</a>"};
    // The sources hold regex syntax as plain text, CR LF and lone LF, mixed case, GBK with trail
    // bytes, and NUL bytes.
    const std::vector<std::string> sources = {
        "ab",
        "aab abab\r\nb ab\nAB aaabc ac abc",
        "<td>1</td><TD>22</TD>\r\n<td>x</td><td>333</td>",
        "x\r\na\r\nb\r\n",
        "a|b a\\b a.b []a ]a xb AbAB",
        CIKU_GBK("中文碅碼A中 中X文") + "a",
        std::string("a\0b\0", 4) + "ab",
        "<a href=\"u1\">t1\n</a><A HREF=\"u2\">t2</A>",
    };
    for (const std::string& pattern : patterns) {
        for (const std::string& source : sources) {
            // ASSERT stops at the first disagreement, and PrintToString shows the control and NUL
            // bytes of the failing pair.
            ASSERT_EQ(driven_matches(pattern, source), engine_matches(pattern, source, true))
                << "pattern " << ::testing::PrintToString(pattern) << " source "
                << ::testing::PrintToString(source);

            // The case-respecting search, through the texts it hands back.
            const auto engine = engine_matches(pattern, source, false);
            std::vector<std::string> expected;
            // regex_first_groups gives texts only when the pattern has at most one capture: size 1
            // is group 0 alone and size 2 adds group 1. With two or more captures, as in
            // "(a)?(b)", the list is expected to be empty.
            if (!engine.empty() && engine[0].size() <= 2) {
                for (const auto& groups : engine) {
                    // back() is the whole match when there is no capture, and group 1 otherwise.
                    // An unmatched group 1, as for "(a)|b" on "b", gives "".
                    const auto [offset, length] = groups.back();
                    expected.push_back(offset < 0 ? "" : source.substr(offset, length));
                }
            }
            std::vector<std::string> items;
            // The case-respecting texts come from this call, and items is replaced rather than
            // appended to.
            regex_first_groups(pattern, source, items);
            ASSERT_EQ(items, expected) << "pattern " << ::testing::PrintToString(pattern)
                                       << " source " << ::testing::PrintToString(source);
        }
    }
}

TEST(regex_first_groups, case_respected_and_group_rule)
{
    // The "old" entry shows that the result replaces the list instead of adding to it.
    std::vector<std::string> items = {"old"};
    // The upper-case host is skipped because case is respected here, so two of the three rows
    // match.
    const std::string page = "shop.test/&nbsp;2014-03-05&nbsp;</span> SHOP.TEST/&nbsp;2014-01-01"
                             "&nbsp;</span> shopxtest/&nbsp;2013-12-31&nbsp;</span>";
    // The host's dots match any byte.
    EXPECT_EQ(
        regex_first_groups("shop.test/&nbsp;(\\d{4}-\\d{2}-\\d{2})&nbsp;</span>", page, items), 2);
    EXPECT_EQ(items, (texts{"2014-03-05", "2013-12-31"}));

    // With no capture, each item is the whole match.
    EXPECT_EQ(regex_first_groups("\\d{4}", "2014 x 2015", items), 2);
    EXPECT_EQ(items, (texts{"2014", "2015"}));

    // Two captures break the group rule: the count is 0 and the list is cleared, even though the
    // pattern matches.
    EXPECT_EQ(regex_first_groups("(a)(b)", "ab ab", items), 0);
    EXPECT_TRUE(items.empty());

    items = {"old"};
    // A group that took no part still gives one item, the empty text.
    EXPECT_EQ(regex_first_groups("(a)?b", "b", items), 1);
    EXPECT_EQ(items, texts{""});

    items = {"old"};
    // Unlike regex_all_matches, a pattern that does not compile clears the list here.
    EXPECT_EQ(regex_first_groups("(", "(", items), 0);
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(regex_first_groups("a", "", items), 0);
}

// A site A style row and a page of them.
std::string row(int n)
{
    // Every line ends in CR LF, so the pattern has to spell out \r\n. The position cell is n % 50
    // + 1, so row 25 holds 26.
    return "<tr>\r\n<td>" + std::to_string(n) + "</td>\r\n<td class=\"kw\">\r\n<a href=\"/k/" +
           std::to_string(n) + "\">kw" + std::to_string(n) + "</a>\r\n</td>\r\n<td class=\"pos\">" +
           std::to_string(n % 50 + 1) + "</td>\r\n</tr>\r\n";
}
// Group 1 is the link text and group 2 the position. [\s\S]*? crosses line breaks lazily up to the
// first position cell.
const char* const row_pattern = "<td>\\d+</td>\r\n<td class=\"kw\">\r\n<a href=\".*?\">(.*?)</a>"
                                "[\\s\\S]*?\r\n<td class=\"pos\">(\\d+)</td>";

TEST(regex_limits, hostile_page_keeps_the_rows_found_before_the_budget_ran_out)
{
    std::string page = "<html><table>\r\n";
    for (int n = 1; n <= 25; ++n)
        page += row(n);
    // Openings that never finish: from each one the engine scans the whole rest of the page.
    for (int n = 0; n < 20000; ++n)
        page += "<td>1</td>\r\n<td class=\"kw\">\r\n<a href=\"/k\">never</a>\r\n<div>filler "
                "filler filler filler filler</div>\r\n";

    std::vector<regex_match> matches;
    regex_limits limits;
    // When the budget runs out the search stops. The matches found so far are kept, and the status
    // counts just those.
    limits.budget = std::chrono::milliseconds(150);
    const std::string status = regex_all_matches(row_pattern, page, matches, limits);
    EXPECT_EQ(status, "25");
    ASSERT_EQ(matches.size(), 25u);
    EXPECT_EQ(group_text(matches[0], page, 1), "kw1");
    EXPECT_EQ(group_text(matches[24], page, 1), "kw25");
    // Row 25's position cell is 25 % 50 + 1 = 26.
    EXPECT_EQ(group_text(matches[24], page, 2), "26");
}

TEST(regex_limits, spent_budget_ends_the_search)
{
    // Each opening is tried up to the "!" (its lazy run cannot cross it): the attempts add up
    // to about 10^10 steps, far beyond the budget, so the match after the "!" is not reached.
    std::string source = "<b>1</b>x</i>";
    for (int n = 0; n < 20000; ++n)
        source += "<b>2</b> an opening that is never closed by its end tag ...\r\n";
    source += "!<b>3</b></i>";

    std::vector<regex_match> matches;
    regex_limits limits;
    limits.budget = std::chrono::milliseconds(100);
    // Only the match before the openings comes back, and the status counts it alone.
    EXPECT_EQ(regex_all_matches("<b>(\\d)</b>[^!]*?</i>", source, matches, limits), "1");
    EXPECT_EQ(groups_of(matches, source, 1), texts{"1"});
}

TEST(regex_limits, engine_giving_up_keeps_the_earlier_matches)
{
    // Nested repeats over a long run make the engine give up (it throws) on that attempt.
    const std::string source = "ab ab " + std::string(60, 'a') + "c ab";
    std::vector<regex_match> matches;
    const std::string status = regex_all_matches("(a*)*b", source, matches);
    // The "ab" after the long run is not reported: once the engine gives up, the search ends and
    // does not step past the failed attempt.
    EXPECT_EQ(status, "2");
    EXPECT_EQ(groups_of(matches, source, 0), (texts{"ab", "ab"}));

    std::vector<std::string> items;
    // regex_first_groups also keeps the two texts found before the engine gave up.
    EXPECT_EQ(regex_first_groups("(?:a*)*b", source, items), 2);
}

TEST(regex_limits, stop_already_requested_finds_nothing)
{
    std::stop_source stop;
    stop.request_stop();
    regex_limits limits;
    limits.stop = stop.get_token();

    std::vector<regex_match> matches(4);
    const std::string source = row(1) + row(2);
    // With the stop already requested, nothing is searched and the result is the no-match status.
    // Unlike a bad pattern, the old list is emptied.
    EXPECT_EQ(regex_all_matches(row_pattern, source, matches, limits), no_match_text());
    EXPECT_TRUE(matches.empty());

    std::vector<std::string> items = {"old"};
    // The stop also clears regex_first_groups' list and gives a count of 0.
    EXPECT_EQ(regex_first_groups("kw\\d", source, items, limits), 0);
    EXPECT_TRUE(items.empty());

    // Without the stop both rows are there, also with a budget too large for the clock.
    limits = {};
    // limits was reset, so the stop no longer applies; the largest budget must still let both rows
    // be found.
    limits.budget = std::chrono::milliseconds::max();
    EXPECT_EQ(regex_all_matches(row_pattern, source, matches, limits), "2");
}

} // namespace
} // namespace ciku
