// script_regex: options, the script dialect on ICU, match texts and byte positions, Replace.
#include <gtest/gtest.h>

#include "text/charset.h"
#include "text/script_regex.h"

namespace ciku
{
namespace
{

// Pattern and source are converted from UTF-8 to GBK before the search; the three flags go
// straight to search.
struct count_case {
    const char* name;
    const char* pattern; // UTF-8, turned into GBK
    const char* source;  // UTF-8, turned into GBK
    bool case_sensitive;
    bool multiline;
    bool global;
    int expected;
};

class script_regex_count : public ::testing::TestWithParam<count_case>
{
};

TEST_P(script_regex_count, counts_matches)
{
    const count_case& c = GetParam();
    script_regex regex;
    // search returns true whenever the pattern is accepted, also when nothing matches.
    ASSERT_TRUE(regex.search(utf8_to_gbk_text(c.pattern), utf8_to_gbk_text(c.source),
                             c.case_sensitive, c.multiline, c.global));
    EXPECT_EQ(regex.match_count(), c.expected);
}

// The rows show the rules. A dot takes CR and Chinese characters but not LF. With multiline, ^ and
// $ hold at CR LF line ends; without it they hold only at the text ends, and not before a final
// LF. \d and \w are ASCII only, and \s also takes U+3000. A { with no count and a lone } are
// literal. [] matches nothing and [^] takes any character, LF included. x* on "axxb" gives empty
// at 0, "xx" at 1, then empty at 3 and 4, four in all.
const count_case count_cases[] = {
    {"ignore_case", "ABC", "abc", false, true, true, 1},
    {"case_sensitive", "ABC", "abc", true, true, true, 0},
    {"global_finds_all", "a", "aaa", false, true, true, 3},
    {"not_global_finds_first", "a", "aaa", false, true, false, 1},
    {"caret_at_line_start_multiline", "^b", "a\r\nb", false, true, true, 1},
    {"caret_only_at_text_start", "^b", "a\r\nb", false, false, true, 0},
    {"dollar_before_crlf_multiline", "a$", "a\r\nb", false, true, true, 1},
    {"dollar_only_at_text_end", "a$", "a\r\nb", false, false, true, 0},
    {"dollar_not_before_final_lf", "a$", "a\n", false, false, true, 0},
    {"dollar_at_text_end", "b$", "a\r\nb", false, false, true, 1},
    {"dot_stops_at_lf", "a.b", "a\nb", false, true, true, 0},
    {"dot_stops_at_lf_without_multiline", "a.b", "a\nb", false, false, true, 0},
    {"dot_takes_cr", "a.b", "a\rb", false, true, true, 1},
    {"dot_takes_chinese", "a.b", "a中b", false, true, true, 1},
    {"div_tag_stays_in_its_line", "<div.*?=\".*?\">", "<div class=\"a\r\n\">", false, true, true,
     0},
    {"div_tag_any_case", "<div.*?=\".*?\">", "<DIV CLASS=\"A\"><div id=\"b\">", false, true, true,
     2},
    {"unicode_escape_range", "[\\u4e00-\\u9fa5]", "中a文。Ｂ", false, true, true, 2},
    {"ascii_letters_either_case", "[a-z]", "aZ中Ｚｚ", false, false, true, 2},
    {"digit_is_ascii_only", "\\d", "1１", false, true, true, 1},
    {"word_char_is_ascii_only", "\\w", "a中_", false, true, true, 2},
    {"word_boundary_next_to_chinese", "\\bab\\b", "中ab中", false, true, true, 1},
    {"no_boundary_inside_word", "\\Bb", "ab", false, true, true, 1},
    {"space_class", "\\s", " \t\u3000x", false, true, true, 3},
    {"brace_without_count_is_literal", "a{", "a{", false, true, true, 1},
    {"counted_repetition", "a{2}", "aaaa", false, true, true, 2},
    {"closing_brace_is_literal", "a}", "a}", false, true, true, 1},
    {"unknown_escape_is_the_letter", "\\q", "q", false, true, true, 1},
    {"empty_class_matches_nothing", "a[]", "a]", false, true, true, 0},
    {"negated_empty_class_matches_lf", "a[^]b", "a\nb", false, true, true, 1},
    {"bracket_inside_class", "[[]", "[", false, true, true, 1},
    {"backspace_in_class", "[\\b]", "\b", false, true, true, 1},
    {"vertical_tab", "\\v", "\v", false, true, true, 1},
    {"empty_matches_advance", "x*", "axxb", false, true, true, 4},
    {"empty_source", "a", "", false, true, true, 0},
};

INSTANTIATE_TEST_SUITE_P(cases, script_regex_count, ::testing::ValuesIn(count_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(script_regex, nul_escape_matches_a_nul_character)
{
    script_regex regex;
    // The escape matches a NUL byte. Match numbers start at 1, so match_text(1) is the first
    // match.
    ASSERT_TRUE(regex.search("a\\0", std::string("a\0b", 3)));
    EXPECT_EQ(regex.match_count(), 1);
    EXPECT_EQ(regex.match_text(1), std::string("a\0", 2));
}

TEST(script_regex, quote_placeholder_stands_for_a_double_quote)
{
    const std::string source = CIKU_GBK("<a href=\"甲.htm\">甲</a>");
    script_regex regex;
    // The arguments are case-insensitive, multiline, global, and the option that swaps the
    // placeholder for a double quote. pattern_text shows the pattern after the swap.
    ASSERT_TRUE(regex.search(CIKU_GBK("href=#引号(.*?)#引号"), source, false, true, true, true));
    EXPECT_EQ(regex.pattern_text(), "href=\"(.*?)\"");
    ASSERT_EQ(regex.match_count(), 1);
    EXPECT_EQ(regex.match_text(1), CIKU_GBK("href=\"甲.htm\""));
    EXPECT_EQ(regex.sub_match_text(1, 1), CIKU_GBK("甲.htm"));

    // Without the option the placeholder is plain text.
    ASSERT_TRUE(regex.search(CIKU_GBK("href=#引号(.*?)#引号"), source));
    EXPECT_EQ(regex.match_count(), 0);
    EXPECT_EQ(regex.pattern_text(), CIKU_GBK("href=#引号(.*?)#引号"));
}

TEST(script_regex, positions_are_byte_offsets_in_the_gbk_source)
{
    // Three Chinese characters (six bytes) and "ab" before the match.
    const std::string source = CIKU_GBK("中文字ab<b>甲</b>x<b>乙</b>");
    script_regex regex;
    ASSERT_TRUE(regex.search("<b>(.*?)</b>", source));
    ASSERT_EQ(regex.match_count(), 2);
    int64_t position = -1;
    EXPECT_EQ(regex.match_text(1, &position), CIKU_GBK("<b>甲</b>"));
    // 中文字 is 6 bytes and ab is 2, so the first match starts at byte 8 and is 9 bytes long.
    EXPECT_EQ(position, 8);
    EXPECT_EQ(source.substr(8, 9), CIKU_GBK("<b>甲</b>"));
    EXPECT_EQ(regex.match_text(2, &position), CIKU_GBK("<b>乙</b>"));
    // The first match ends at 17 and x takes byte 17, so the second match starts at 18; 乙 follows
    // its 3-byte tag, at 21.
    EXPECT_EQ(position, 18);
    EXPECT_EQ(regex.sub_match_text(2, 1, &position), CIKU_GBK("乙"));
    EXPECT_EQ(position, 21);
}

TEST(script_regex, sub_match_position_is_looked_up_from_the_match_start)
{
    // The second group's text also occurs earlier in the match: the lookup finds that place.
    const std::string source = CIKU_GBK("甲xaa");
    script_regex regex;
    ASSERT_TRUE(regex.search("(a)(a)", source));
    int64_t position = -1;
    // The match starts at byte 3, after the 2-byte 甲 and x. Group 2 really lies at 4, but
    // searching its text from the match start finds byte 3.
    EXPECT_EQ(regex.sub_match_text(1, 2, &position), "a");
    EXPECT_EQ(position, 3);
}

TEST(script_regex, sub_matches)
{
    script_regex regex;
    ASSERT_TRUE(regex.search("(\\w+)@(\\w+)(\\.cn)?", "x ab@cd y ef@gh.cn"));
    ASSERT_EQ(regex.match_count(), 2);
    // sub_match_count is the number of capture groups of the first match.
    EXPECT_EQ(regex.sub_match_count(), 3);
    EXPECT_EQ(regex.sub_match_text(1, 1), "ab");
    EXPECT_EQ(regex.sub_match_text(1, 2), "cd");
    EXPECT_EQ(regex.sub_match_text(1, 3), ""); // took no part
    EXPECT_EQ(regex.sub_match_text(2, 3), ".cn");
    // Out of range indexes give the empty text.
    EXPECT_EQ(regex.sub_match_text(1, 4), "");
    EXPECT_EQ(regex.sub_match_text(3, 1), "");
    EXPECT_EQ(regex.match_text(0), "");

    ASSERT_TRUE(regex.search("(a)", "b"));
    // With no match there is no first match to count groups from, so the count is 0.
    EXPECT_EQ(regex.sub_match_count(), 0); // no first match
}

TEST(script_regex, match_texts_keep_the_source_bytes)
{
    // 0x80 is a one-byte character in this code page; a lead byte without its second byte
    // stays as it was.
    const std::string source = std::string("\x80") + CIKU_GBK("甲") + "\x81" + " zz";
    script_regex regex;
    ASSERT_TRUE(regex.search("z+", source));
    int64_t position = -1;
    EXPECT_EQ(regex.match_text(1, &position), "zz");
    // 0x80 is 1 byte, 甲 is 2, the lone 0x81 is 1 and the space is 1, so zz starts at 5.
    EXPECT_EQ(position, 5);
    ASSERT_TRUE(regex.search("^.+$", source));
    // The whole match comes back byte for byte, including the lead byte with no second byte.
    EXPECT_EQ(regex.match_text(1), source);
}

TEST(script_regex, rejected_pattern)
{
    script_regex regex;
    ASSERT_TRUE(regex.search("(a)", "a"));
    // A rejected pattern returns false and drops the previous results: counts are 0 and the texts,
    // the replacement and the pattern are empty.
    EXPECT_FALSE(regex.search("(", "a"));
    EXPECT_EQ(regex.match_count(), 0);
    EXPECT_EQ(regex.match_text(1), "");
    EXPECT_EQ(regex.sub_match_count(), 0);
    EXPECT_EQ(regex.replace("x"), "");
    EXPECT_EQ(regex.pattern_text(), "");
}

TEST(script_regex, new_object_holds_nothing)
{
    script_regex regex;
    EXPECT_EQ(regex.match_count(), 0);
    EXPECT_EQ(regex.pattern_text(), "");
    // Before any search, replace gives the empty text and not a source.
    EXPECT_EQ(regex.replace("x"), "");
}

struct replace_case {
    const char* name;
    const char* pattern;
    const char* source;
    bool global;
    const char* replacement;
    const char* expected;
};

class script_regex_replace : public ::testing::TestWithParam<replace_case>
{
};

TEST_P(script_regex_replace, replaces)
{
    const replace_case& c = GetParam();
    script_regex regex;
    // Case is ignored and multiline is on; only global varies per row.
    ASSERT_TRUE(regex.search(utf8_to_gbk_text(c.pattern), utf8_to_gbk_text(c.source), false, true,
                             c.global));
    EXPECT_EQ(regex.replace(utf8_to_gbk_text(c.replacement)), utf8_to_gbk_text(c.expected));
}

// In the replacement, $n inserts a group, $& the whole match, $$ a dollar, $` the text before and
// $' the text after. A backslash is plain. $0 and a group number that does not exist stay literal.
// With one group, $10 reads as $1 followed by "0". A search that is not global replaces only the
// first match.
const replace_case replace_cases[] = {
    {"groups_swapped", "(\\w+)-(\\w+)", "ab-cd 中 ef-gh", true, "$2-$1", "cd-ab 中 gh-ef"},
    {"first_only", "(\\w+)-(\\w+)", "ab-cd ef-gh", false, "$2-$1", "cd-ab ef-gh"},
    {"whole_match_and_dollar", "b", "abc", true, "[$&$$]", "a[b$]c"},
    {"before_and_after", "b", "abc", true, "$`|$'", "aa|cc"},
    {"backslash_is_plain", "b", "abc", true, "\\n\\", "a\\n\\c"},
    {"unknown_group_stays", "(b)", "abc", true, "$2$0$1", "a$2$0bc"},
    {"two_digit_group_falls_back", "(b)", "abc", true, "$10", "ab0c"},
    {"no_match_keeps_source", "z", "中abc", true, "y", "中abc"},
    {"chinese_replacement", "a", "中a", true, "文", "中文"},
};

INSTANTIATE_TEST_SUITE_P(cases, script_regex_replace, ::testing::ValuesIn(replace_cases),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace ciku
