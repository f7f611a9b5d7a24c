// The article step: the extraction heuristic, its list helpers, and save_row_article against
// the loopback fixture server with a temporary program home.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stop_token>
#include <thread>
#include <unistd.h>

#include "mining/article.h"
#include "net/web_client.h"
#include "run/run_guard.h"
#include "tests/support/fixture_test.h"
#include "tests/support/recording_view.h"
#include "text/charset.h"

namespace ciku
{
namespace
{

namespace fs = std::filesystem;

std::string gbk(const std::string& utf8)
{
    return utf8_to_gbk_text(utf8);
}

// count Chinese characters of the counted range, in UTF-8.
std::string han(int count, const char* character = "文")
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += character;
    return out;
}

const std::string failure = "获取失败或文章太短";

// ---------------------------------------------------------------------------------------------
// extract_article

struct extract_case {
    const char* name;
    std::string page;     // UTF-8, turned into GBK
    std::string expected; // UTF-8, turned into GBK
};

class extract_article_cases : public ::testing::TestWithParam<extract_case>
{
};

TEST_P(extract_article_cases, finds_the_article)
{
    const extract_case& c = GetParam();
    EXPECT_EQ(extract_article(gbk(c.page)), gbk(c.expected));
}

// count nested div start tags, each distinct, around an article, and at most one end tag.
std::string nested_divs(int count, bool one_end_tag)
{
    std::string page;
    for (int i = 0; i < count; ++i)
        page += "<div class=\"c" + std::to_string(i) + "\">";
    page += han(40) + "。";
    if (one_end_tag)
        page += "</div>";
    return page;
}

const extract_case extract_cases[] = {
    {"thirty_chinese_characters_are_too_few", "<div class=\"a\">" + han(30) + "。</div>", failure},
    {"thirty_one_are_enough", "<div class=\"a\">" + han(31) + "。</div>", han(31) + "。"},
    {"full_stop_required", "<div class=\"a\">" + han(500) + "</div>", failure},
    {"ascii_stop_is_not_enough", "<div class=\"a\">" + han(40) + ".</div>", failure},
    {"capital_tags_are_found", "<DIV CLASS=\"A\">" + han(31) + "。</div>", han(31) + "。"},
    {"closing_tags_in_capitals_only",
     "<div class=\"a\">" + han(40) + "。</DIV><div id=\"b\">" + han(40) + "。</DIV>", failure},
    {"tag_without_quoted_value_is_no_start",
     "<div class=a>" + han(40) + "。</div><div>" + han(40) + "。</div>", failure},
    // The block that sorts first wins: CR LF before "<p>" before a Chinese character.
    {"line_break_first_wins",
     "<div class=\"a\">" + han(40, "甲") + "。</div><div class=\"b\"><p>" + han(40, "乙") +
         "。</p></div><div class=\"c\">\r\n" + han(31, "丙") + "。</div>",
     han(31, "丙") + "。"},
    {"markup_before_chinese",
     "<div class=\"a\">" + han(40, "甲") + "。</div><div class=\"b\"><p>" + han(40, "乙") +
         "。</p></div>",
     han(40, "乙") + "。"},
    {"shorter_block_can_win",
     "<div class=\"a\">" + han(300, "乙") + "。</div><div class=\"b\">" + han(31, "甲") +
         "。</div>",
     han(31, "甲") + "。"},
    // The outer block stops at the inner "</div>"; 尾部 belongs to no block.
    {"nested_divs", "<div class=\"a\"><div class=\"b\">正文" + han(40) + "。</div>尾部</div>",
     "正文" + han(40) + "。"},
    // Two identical start tags: one candidate, the block after the first of them, even though
    // the second block would sort first.
    {"identical_tags_one_candidate",
     "<div class=\"item\">" + han(40, "甲") + "。</div><div class=\"item\">\r\n" + han(40, "乙") +
         "。</div>",
     han(40, "甲") + "。"},
    {"tag_text_found_first_elsewhere",
     "<!-- <div class=\"x\"> -->" + han(10) + "</div><div class=\"x\">" + han(40) + "。</div>",
     failure},
    // The tail after the last "</P>" holds more Latin letters than Chinese characters: cut.
    {"latin_tail_cut", "<div class=\"a\"><P>" + han(31) + "。</P>Powered by example</div>",
     han(31) + "。"},
    {"script_tail_cut", "<div class=\"a\"><P>" + han(31) + "。</P><script>var a=1;</script></div>",
     han(31) + "。"},
    {"chinese_tail_kept", "<div class=\"a\"><P>" + han(31) + "。</P>尾部文字ab</div>",
     han(31) + "。\r\n尾部文字ab"},
    {"lower_case_paragraph_never_cut",
     "<div class=\"a\"><p>" + han(31) + "。</p>Powered by example</div>",
     han(31) + "。\r\nPowered by example"},
    // The tail's text also occurs earlier in the block: the cut happens there.
    {"tail_text_found_earlier",
     "<div class=\"a\"><P>" + han(31) + "xyz" + han(2) + "。</P>xyz</div>", han(31)},
    {"empty_page", "", failure},
    {"page_without_divs", "<p>" + han(40) + "。</p>", failure},
    // Blocks equal apart from letter case: the exchange sort, not the page order, decides. It
    // moves the first of them behind the second while bringing the short block to the front.
    {"case_twins_in_exchange_order",
     "<div class=\"a\">x" + han(40) + "。</div><div class=\"b\">X" + han(40) +
         "。</div><div class=\"c\">\r\n短</div>",
     "X" + han(40) + "。"},
    // Every block reaches to the one end tag: each a view, never a copy.
    {"nested_unclosed_divs_one_end_tag", nested_divs(20000, true), han(40) + "。"},
    {"nested_unclosed_divs_no_end_tag", nested_divs(20000, false), failure},
    // The second tag's text occurs first inside the first tag: its block starts there.
    {"tag_text_inside_an_earlier_tag",
     "<div a=\"<div b=\"1\">\">短</div><div b=\"1\">" + han(40) + "。</div>", failure},
};

INSTANTIATE_TEST_SUITE_P(cases, extract_article_cases, ::testing::ValuesIn(extract_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(extract_article, realistic_page)
{
    std::string page = "<html><head><title>标题</title><script>var x=\"<div class=\\\"s\\\">\";"
                       "</script></head><body>\r\n<div class=\"nav\"><a href=\"/\">首页</a>"
                       "</div>\r\n<div id=\"main\">\r\n<div class=\"content\">\r\n<P>&nbsp;&nbsp;"
                       "第一段" +
                       han(20) + "，" + han(10) + "。</P>\r\n<P>第二段&amp;" + han(5) +
                       "。</P>\r\n<script>ad();</script>\r\n</div>\r\n</div>\r\n"
                       "<div class=\"footer\">版权所有 Copyright 2013</div></body></html>";
    EXPECT_EQ(extract_article(gbk(page)),
              gbk("  第一段" + han(20) + "，" + han(10) + "。\r\n第二段&" + han(5) + "。"));
}

TEST(extract_article, gives_up_once_stopped)
{
    const std::string page = gbk("<div class=\"a\">" + han(40) + "。</div>");
    std::stop_source stop;
    EXPECT_EQ(extract_article(page, stop.get_token()), gbk(han(40) + "。"));
    stop.request_stop();
    EXPECT_EQ(extract_article(page, stop.get_token()), gbk(failure));
}

// ---------------------------------------------------------------------------------------------
// The list helpers

struct sort_case {
    const char* name;
    std::vector<std::string> items; // GBK bytes
    std::vector<std::string> expected;
};

class sort_text_list_cases : public ::testing::TestWithParam<sort_case>
{
};

TEST_P(sort_text_list_cases, sorts)
{
    const std::vector<std::string>& items = GetParam().items;
    std::vector<std::string_view> list(items.begin(), items.end());
    sort_text_list(list);
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), GetParam().expected);
}

const sort_case sort_cases[] = {
    {"line_break_markup_chinese",
     {gbk("中"), "<p>", "\r\n", gbk("啊")},
     {"\r\n", "<p>", gbk("啊"), gbk("中")}},
    {"prefix_first", {"abc", "ab", "", "a"}, {"", "a", "ab", "abc"}},
    {"letters_folded_to_capitals", {"[", "a", "_", "B"}, {"a", "B", "[", "_"}},
    // Equal apart from case: the exchange sort decides their order.
    {"case_only_differences", {"b", "A", "a"}, {"A", "a", "b"}},
    {"case_only_kept", {"a", "A"}, {"a", "A"}},
    // The second byte of a Chinese character is never folded, though it may look like a letter.
    {"second_bytes_exact", {"\x81\x61", "\x81\x42"}, {"\x81\x42", "\x81\x61"}},
    {"second_byte_after_chinese_run",
     {gbk("中文") + "\x81\x61", gbk("中文") + "\x81\x42"},
     {gbk("中文") + "\x81\x42", gbk("中文") + "\x81\x61"}},
    {"unsigned_bytes", {"\xb0\xa1", "z", "\x80"}, {"z", "\x80", "\xb0\xa1"}},
    {"long_common_prefix",
     {std::string(100, 'x') + "b", std::string(100, 'X') + "A"},
     {std::string(100, 'X') + "A", std::string(100, 'x') + "b"}},
};

INSTANTIATE_TEST_SUITE_P(cases, sort_text_list_cases, ::testing::ValuesIn(sort_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(tidy_text_list, strips_drops_empty_and_duplicates)
{
    const std::string wide = "\xA1\xA1"; // the full-width space
    std::vector<std::string> list = {" a ", wide + "b" + wide, "",  "  ", wide, "a",
                                     "A",   "\tc\t",           "b", " a"};
    tidy_text_list(list);
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "A", "\tc\t"}));
}

TEST(collect_match_texts, appends_matches_in_order)
{
    std::vector<std::string> list = {"first"};
    EXPECT_EQ(
        collect_match_texts(gbk("<DIV class=\"中\"><div id=\"b\">"), "<div.*?=\".*?\">", list), 2);
    EXPECT_EQ(list,
              (std::vector<std::string>{"first", gbk("<DIV class=\"中\">"), "<div id=\"b\">"}));
    // No match: the list stays as it was.
    EXPECT_EQ(collect_match_texts("x", "y", list), 0);
    EXPECT_EQ(list.size(), 3u);
    // The placeholder is on; multiline lets "^" match at every line.
    list.clear();
    EXPECT_EQ(collect_match_texts("a=\"1\"\r\nb=\"2\"", gbk("^.=#引号(.)#引号"), list), 2);
    EXPECT_EQ(list, (std::vector<std::string>{"a=\"1\"", "b=\"2\""}));
}

TEST(count_matches, counts_on_the_unicode_form)
{
    EXPECT_EQ(count_matches(gbk("中文ab。CD"), "[\\u4e00-\\u9fa5]"), 2);
    EXPECT_EQ(count_matches(gbk("中文ab。CDｅ"), "[a-z]"), 4);
    EXPECT_EQ(count_matches("", "[a-z]"), 0);
    EXPECT_EQ(count_matches("abc", "("), 0); // rejected pattern
    // Not multiline: "^" only at the start.
    EXPECT_EQ(count_matches("a\r\na", "^a"), 1);
}

// ---------------------------------------------------------------------------------------------
// save_row_article

class save_row_article_test : public testing::fixture_test
{
protected:
    void SetUp() override
    {
        testing::fixture_test::SetUp();
        // Parameterised tests have a "/" in their names.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        m_home =
            fs::temp_directory_path() / ("ciku-article-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(m_home);
        fs::create_directories(m_folder());
        m_view.set_ticked(control_id::articles_box, true);
        m_view.set_text(control_id::domain_box, "www.Example.com");
    }
    void TearDown() override { fs::remove_all(m_home); }

    fs::path m_folder() const { return m_home / "www.example.com"; }

    void serve_article(const std::string& target, const std::string& text_utf8)
    {
        server().on(target,
                    testing::fixture_response::ok(gbk("<html><body><div class=\"content\"><P>" +
                                                      text_utf8 + "</P></div></body></html>"),
                                                  "text/html; charset=gbk"));
    }

    void save(const std::string& link, const std::string& title_gbk)
    {
        article_context context{m_view, m_web, m_guard, m_home};
        save_row_article(context, link, title_gbk);
    }

    // Every entry below the home, relative to it, as generic UTF-8 paths.
    std::set<std::string> listing() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(m_home))
            names.insert(fs::relative(entry.path(), m_home).generic_string());
        return names;
    }

    static std::string read_file(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path m_home;
    run_guard m_guard;
    testing::recording_view m_view{&m_guard};
    web_client m_web{m_guard.token()};
};

const std::string article_text = han(40) + "。";

TEST_F(save_row_article_test, writes_the_article_in_gbk_with_crlf_under_a_utf8_name)
{
    serve_article("/news/1.html", article_text);
    save(server().url("/news/1.html"), gbk("中文标题"));
    EXPECT_EQ(listing(),
              (std::set<std::string>{"www.example.com", "www.example.com/中文标题.txt"}));
    EXPECT_EQ(read_file(m_folder() / "中文标题.txt"), gbk(article_text) + "\r\n");
}

struct link_case {
    const char* name;
    const char* target; // empty: an empty real link
    bool written;
};

class save_row_article_links : public save_row_article_test,
                               public ::testing::WithParamInterface<link_case>
{
};

TEST_P(save_row_article_links, htm_in_the_link)
{
    const link_case& c = GetParam();
    const std::string link = *c.target ? server().url(c.target) : std::string();
    if (*c.target)
        serve_article(c.target, article_text);
    save(link, "t");
    EXPECT_EQ(fs::exists(m_folder() / "t.txt"), c.written);
    EXPECT_EQ(server().request_count(), c.written ? 1u : 0u);
}

const link_case link_cases[] = {
    {"html", "/a/1.html", true},           {"shtml", "/a/1.shtml", true},
    {"htm_in_the_middle", "/htm/1", true}, {"capital_htm", "/a/1.HTM", false},
    {"no_htm", "/a/1.php", false},         {"empty_link", "", false},
};

INSTANTIATE_TEST_SUITE_P(cases, save_row_article_links, ::testing::ValuesIn(link_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(save_row_article_test, unticked_box_does_nothing)
{
    m_view.set_ticked(control_id::articles_box, false);
    serve_article("/1.html", article_text);
    save(server().url("/1.html"), "t");
    EXPECT_EQ(server().request_count(), 0u);
    EXPECT_EQ(listing(), (std::set<std::string>{"www.example.com"}));
}

TEST_F(save_row_article_test, same_title_replaces_the_file)
{
    serve_article("/1.html", han(60, "甲") + "。");
    serve_article("/2.html", han(35, "乙") + "。");
    save(server().url("/1.html"), "same");
    save(server().url("/2.html"), "same");
    EXPECT_EQ(read_file(m_folder() / "same.txt"), gbk(han(35, "乙") + "。") + "\r\n");
    EXPECT_EQ(listing(), (std::set<std::string>{"www.example.com", "www.example.com/same.txt"}));
}

// Two 100-character titles that differ only at the end: each article keeps a file of its own.
TEST_F(save_row_article_test, long_titles_differing_at_the_end_get_two_files)
{
    serve_article("/1.html", han(60, "甲") + "。");
    serve_article("/2.html", han(35, "乙") + "。");
    save(server().url("/1.html"), gbk(han(99) + "一"));
    save(server().url("/2.html"), gbk(han(99) + "二"));
    std::set<std::string> texts;
    for (const auto& entry : fs::directory_iterator(m_folder()))
        texts.insert(read_file(entry.path()));
    EXPECT_EQ(texts, (std::set<std::string>{gbk(han(60, "甲") + "。") + "\r\n",
                                            gbk(han(35, "乙") + "。") + "\r\n"}));
}

TEST_F(save_row_article_test, page_without_article_writes_the_failure_text)
{
    server().on("/1.html", testing::fixture_response::ok("<div class=\"a\">short</div>"));
    save(server().url("/1.html"), "t");
    EXPECT_EQ(read_file(m_folder() / "t.txt"), gbk(failure) + "\r\n");
    // A page that never arrives: the same.
    save(server().url("/missing.html"), "u");
    EXPECT_EQ(read_file(m_folder() / "u.txt"), gbk(failure) + "\r\n");
}

TEST_F(save_row_article_test, titles_never_leave_the_folder)
{
    serve_article("/1.html", article_text);
    const std::string link = server().url("/1.html");
    const std::string long_title = gbk(han(300, "长"));
    for (const std::string& title :
         {std::string("a/b"), std::string("..\\..\\x"), std::string("../up"), std::string(".."),
          std::string("."), std::string(""), std::string("c\x01\x1f\x7f"), long_title,
          std::string("/")})
        save(link, title);

    const std::set<std::string> names = listing();
    std::set<std::string> expected = {
        "www.example.com",           "www.example.com/a_b.txt",  "www.example.com/.._.._x.txt",
        "www.example.com/.._up.txt", "www.example.com/c___.txt", "www.example.com/_.txt"};
    // The long title is cut on a character boundary so that the name fits with its hash.
    ASSERT_EQ(names.size(), expected.size() + 1);
    for (const std::string& name : expected)
        EXPECT_TRUE(names.count(name)) << name;
    std::string long_file;
    for (const std::string& name : names)
        if (!expected.count(name))
            long_file = name.substr(std::string("www.example.com/").size());
    EXPECT_LE(long_file.size(), 255u);
    EXPECT_EQ(long_file.substr(long_file.size() - 4), ".txt");
    EXPECT_EQ(long_file.substr(0, 3), "长");
    // Whole UTF-8 characters, then "~" and the hash of the whole title.
    EXPECT_EQ(long_file.rfind('~') % 3, 0u);
}

TEST_F(save_row_article_test, missing_folder_writes_nothing_and_makes_no_folder)
{
    serve_article("/1.html", article_text);
    m_view.set_text(control_id::domain_box, "other.example.org");
    save(server().url("/1.html"), "t");
    EXPECT_EQ(listing(), (std::set<std::string>{"www.example.com"}));
}

TEST_F(save_row_article_test, nothing_written_after_a_stop)
{
    serve_article("/1.html", article_text);
    m_guard.request_stop();
    save(server().url("/1.html"), "t");
    EXPECT_EQ(listing(), (std::set<std::string>{"www.example.com"}));
}

TEST_F(save_row_article_test, stop_during_the_fetch)
{
    testing::fixture_response slow = testing::fixture_response::ok(
        gbk("<div class=\"a\">" + article_text + "</div>"), "text/html; charset=gbk");
    slow.hang = true;
    server().on("/1.html", slow);
    std::thread stopper([&] {
        if (server().wait_for_requests(1))
            m_guard.request_stop();
    });
    save(server().url("/1.html"), "t");
    stopper.join();
    EXPECT_EQ(listing(), (std::set<std::string>{"www.example.com"}));
}

} // namespace
} // namespace ciku
