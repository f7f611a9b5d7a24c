// html_to_text: what a browser shows for a fragment, GBK in and out.
#include <gtest/gtest.h>

#include <stop_token>

#include "text/charset.h"
#include "text/html_text.h"

namespace ciku
{
namespace
{

struct html_case {
    const char* name;
    const char* html;     // UTF-8, turned into GBK
    const char* expected; // UTF-8, turned into GBK
};

class html_to_text_cases : public ::testing::TestWithParam<html_case>
{
};

TEST_P(html_to_text_cases, renders)
{
    const html_case& c = GetParam();
    std::string html = utf8_to_gbk_text(c.html);
    const std::string text = html_to_text(html);
    EXPECT_EQ(text, utf8_to_gbk_text(c.expected));
    EXPECT_EQ(html, text); // written back into the argument
}

const html_case html_cases[] = {
    {"paragraphs_on_own_lines", "<p>甲</p><p>乙</p>", "甲\r\n乙"},
    {"character_reference", "a&amp;b", "a&b"},
    {"numeric_references", "&#20013;&#x6587;&lt;div&gt;", "中文<div>"},
    {"script_style_dropped",
     "甲<script>var a=1;</script><style>p{color:red}</style><noscript>x</noscript>乙", "甲乙"},
    {"template_dropped", "甲<template><p>x</p></template>乙", "甲乙"},
    {"white_space_collapsed", "  a \r\n\t b  <b> c </b>d ", "a b c d"},
    {"inline_elements_stay_on_the_line", "<span>甲</span><a href=\"#\">乙</a><b>丙</b>", "甲乙丙"},
    {"br_breaks_line", "a<br>b", "a\r\nb"},
    {"double_br_keeps_one_empty_line", "a<br><br><br><br>b", "a\r\n\r\nb"},
    {"br_at_block_end_adds_nothing", "<p>a<br></p><p>b</p>", "a\r\nb"},
    {"no_leading_or_trailing_empty_lines", "<br><br><p></p><div>a</div><br><br><p></p>", "a"},
    {"nested_blocks_do_not_pile_up_lines", "<div><div><p>a</p></div></div><div><p>b</p></div>",
     "a\r\nb"},
    {"block_splits_inline_text", "a<div>b</div>c", "a\r\nb\r\nc"},
    {"headings_and_lists", "<h1>题</h1><ul><li>一</li><li>二</li></ul><ol><li>三</ol>",
     "题\r\n一\r\n二\r\n三"},
    {"table_cells_tab_separated",
     "<table><tr><td>a</td><td> b </td></tr><tr><td>c</td></tr></table>", "a\tb\r\nc"},
    {"pre_keeps_white_space", "<pre>a  b\n  c</pre>d", "a  b\r\n  c\r\nd"},
    {"no_break_space_kept_as_space", "&nbsp;&nbsp;正文&nbsp;a", "  正文 a"},
    {"full_width_space_kept", "\u3000\u3000正文", "\u3000\u3000正文"},
    {"zero_width_dropped", "a&#8203;b&#xFEFF;c", "abc"},
    {"blank_line_of_spaces_is_empty", "a<p>&nbsp;</p><p>&nbsp;</p>b", "a\r\n\r\nb"},
    {"comment_dropped", "a<!-- <p>x</p> -->b", "ab"},
    {"character_outside_gbk", "a&#x1F600;b", "a\U0001F600b"}, // in its GB18030 form
    {"unclosed_markup", "<p>甲<p>乙<div>丙", "甲\r\n乙\r\n丙"},
    {"capital_tags", "<P>甲</P><P>乙</P>", "甲\r\n乙"},
    {"empty", "", ""},
    {"only_markup", "<div></div><p> </p>", ""},
};

INSTANTIATE_TEST_SUITE_P(cases, html_to_text_cases, ::testing::ValuesIn(html_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// A time budget that no machine runs out of, slow or sanitized: the checks of what bound
// markup gives must not depend on the machine's speed.
constexpr std::chrono::milliseconds unhurried = std::chrono::minutes(10);

TEST(html_to_text, deep_nesting_keeps_its_text)
{
    // Tens of thousands of unclosed elements: parsed with the nesting cut short, text intact.
    for (const std::string opener : {"<div>", "<div/>", "<font color='red'>"}) {
        std::string html;
        for (int i = 0; i < 50000; ++i)
            html += opener;
        html += CIKU_GBK("正文");
        EXPECT_EQ(html_to_text(html, {}, unhurried), CIKU_GBK("正文")) << opener;
    }
}

// Content that the parser builds as markup although it looks like text: a deep nest of inline
// elements inside it once overflowed the stack when the parser's tree was released.
struct deep_markup_case {
    const char* name;
    const char* opening; // the element whose content hides the nest
};

class html_to_text_deep_markup : public ::testing::TestWithParam<deep_markup_case>
{
};

TEST_P(html_to_text_deep_markup, is_parsed_without_exhausting_the_stack)
{
    std::string html = CIKU_GBK("甲");
    html += GetParam().opening;
    for (int i = 0; i < 300000; ++i)
        html += "<q>";
    EXPECT_EQ(html_to_text(html, {}, unhurried), CIKU_GBK("甲"));
}

const deep_markup_case deep_markup_cases[] = {
    {"noscript", "<noscript>"},         {"style_in_svg", "<svg><style>"},
    {"title_in_svg", "<svg><title>"},   {"xmp_in_math", "<math><xmp>"},
    {"iframe_in_svg", "<svg><iframe>"},
};

INSTANTIATE_TEST_SUITE_P(cases, html_to_text_deep_markup, ::testing::ValuesIn(deep_markup_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// End tags that the parser ignores or answers by reopening elements: the tree deepens with
// every repetition although the tags look balanced.
struct repeated_markup_case {
    const char* name;
    const char* unit;
};

class html_to_text_repeated_markup : public ::testing::TestWithParam<repeated_markup_case>
{
};

TEST_P(html_to_text_repeated_markup, stays_bounded)
{
    std::string html;
    for (int i = 0; i < 40000; ++i)
        html += GetParam().unit;
    html += CIKU_GBK("正文");
    const std::string text = html_to_text(html);
    // Flattened (the text kept) or given up (no text); either way it returned.
    EXPECT_TRUE(text.empty() || text.find(CIKU_GBK("正文")) != std::string::npos);
}

const repeated_markup_case repeated_markup_cases[] = {
    {"block_inside_formatting", "<b><div></b>"},
    {"block_inside_inline", "<span><div></span>"},
    {"list_inside_item", "<li><ul>"},
    {"block_after_table", "<div><table></div>"},
};

INSTANTIATE_TEST_SUITE_P(cases, html_to_text_repeated_markup,
                         ::testing::ValuesIn(repeated_markup_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(html_to_text, gives_nothing_once_stopped)
{
    std::stop_source stop;
    std::string html = "<p>a</p>";
    EXPECT_EQ(html_to_text(html, stop.get_token()), "a");
    stop.request_stop();
    html = "<p>a</p>";
    EXPECT_EQ(html_to_text(html, stop.get_token()), "");
    EXPECT_EQ(html, "");
}

TEST(html_to_text, gbk_bytes_that_are_not_valid_become_substitutes)
{
    std::string html = std::string("a\x81") + "<p>b</p>";
    const std::string text = html_to_text(html);
    EXPECT_EQ(text.substr(text.size() - 3), "\r\nb");
    EXPECT_EQ(text[0], 'a');
}

} // namespace
} // namespace ciku
