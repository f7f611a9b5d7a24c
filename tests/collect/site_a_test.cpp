// Whole site A runs against the fixture server.
#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

#include "collect/rank_word_steps.h"
#include "tests/collect/collect_harness.h"

namespace ciku::testing
{
namespace
{

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A long body sentence that must reach each saved article file, in GBK.
const std::string article_sentence =
    "这是一篇关于网站优化的文章，内容包括关键词研究、页面优化、外链建设以及数据分析等多个方面的"
    "详细介绍。";

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

class site_a_run : public collect_test
{
};

// Three domains (two imported, the typed one last), rows over two pages and three domains,
// every row resolved, its article saved and stored.
TEST_F(site_a_run, collects_every_domain_page_and_row)
{
    make_article_folder();
    view.set_ticked(control_id::articles_box, true);
    domains.append("one.com");
    domains.append("two.com");
    domains.append("typed.com");

    // r1's title carries a span; the list shows it with the tag removed.
    const site_row r1{
        "网站优化", "3",    "1200",    "800",
        "400",      "5000", "/link/1", "<span style=\"color:#090\">网站</span>优化教程"};
    const site_row r2{"seo", "10", "90", "60", "30", "77", "/link/2", "SEO 入门"};
    // r3's link resolves to nothing, leaving its real-link column empty.
    const site_row r3{"关键词", "1", "5", "4", "1", "9", "/link/3", "空链接"};
    // Apostrophes in keyword and title must pass through the list, the library and a file name.
    const site_row r4{"it's", "2", "6", "5", "1", "8", "/link/4", "O'Reilly's 书"};
    const site_row r5{"第五", "7", "70", "50", "20", "100", "/link/5", "第五篇"};
    // 26 records give one.com two pages, at 25 a page as the count cases show.
    server().on("/baidu/one.com/1/position/",
                site_a_response(site_a_page("26", {r1, r2}), "text/html; charset=utf-8"));
    server().on("/baidu/one.com/2/position/",
                site_a_response(site_a_page("26", {r3}, 26), "text/html; charset=utf-8"));
    server().on("/baidu/two.com/1/position/",
                site_a_response(site_a_page("3", {r4}), "text/html; charset=utf-8"));
    server().on("/baidu/typed.com/1/position/",
                site_a_response(site_a_page("1", {r5}), "text/html; charset=utf-8"));
    serve_link("/link/1", "/article/1.html");
    serve_link("/link/2", "/page/2.php");
    serve_link("/link/3", "");
    serve_link("/link/4", "/article/4.shtml");
    serve_link("/link/5", "/article/5.html");
    // Only these three addresses are served as articles; the .php page and the empty link are
    // never fetched as articles.
    for (const char* article : {"/article/1.html", "/article/4.shtml", "/article/5.html"})
        server().on(article, fixture_response::ok(article_page(article_sentence)));

    run(collect_site_a);

    const recorded_list list = view.list(list_id::rank_words);
    // Nine headings with their widths, the serial number first.
    EXPECT_EQ(list.headings, g_all({"序号", "关键字", "排名", "搜索量", "PC端", "移动端", "收录量",
                                    "真实链接", "网页标题"}));
    EXPECT_THAT(list.widths, ElementsAre(50, 100, 40, 50, 40, 45, 70, 150, 300));
    const std::string u = "http://" + server().host();
    // The real-link column holds the absolute address reached through each link, built from the
    // server host.
    EXPECT_EQ(list.rows,
              g({{"1", "网站优化", "3", "1200", "800", "400", "5000", u + "/article/1.html",
                  "网站优化教程"},
                 {"2", "seo", "10", "90", "60", "30", "77", u + "/page/2.php", "SEO 入门"},
                 {"3", "关键词", "1", "5", "4", "1", "9", "", "空链接"},
                 {"4", "it's", "2", "6", "5", "1", "8", u + "/article/4.shtml", "O'Reilly's 书"},
                 {"5", "第五", "7", "70", "50", "20", "100", u + "/article/5.html", "第五篇"}}));

    // One hint per domain with its record and page counts: one.com's 26 records give 2 pages.
    EXPECT_EQ(view.captions_of(control_id::hint_label),
              g_all({"晴岚网：词条26页码2", "晴岚网：词条3页码1", "晴岚网：词条1页码1"}));
    // One caption per result page: the domain's position over the queue length, 1/3 gives 33.33%
    // for both one.com pages, then 66.67% and 100%.
    EXPECT_THAT(view.captions_of(control_id::progress_label),
                ElementsAre("33.33%", "33.33%", "66.67%", "100%"));
    EXPECT_THAT(view.messages(), IsEmpty());

    // Each domain's first page is asked for twice, first as the count page and then as result page
    // 1; each row's link follows its page.
    EXPECT_THAT(targets(),
                ElementsAre("/baidu/one.com/1/position/", "/baidu/one.com/1/position/", "/link/1",
                            "/article/1.html", "/link/2", "/baidu/one.com/2/position/", "/link/3",
                            "/baidu/two.com/1/position/", "/baidu/two.com/1/position/", "/link/4",
                            "/article/4.shtml", "/baidu/typed.com/1/position/",
                            "/baidu/typed.com/1/position/", "/link/5", "/article/5.html"));
    // Result pages go out as plain HTTP/1.0 requests.
    EXPECT_EQ(server().requests()[1].version, "HTTP/1.0");

    const auto stored = library_rows();
    ASSERT_EQ(stored.size(), 5u);
    for (size_t i = 0; i < stored.size(); ++i) {
        // Drops the serial column, which the library does not hold.
        std::vector<std::string> listed(list.rows[i].begin() + 1, list.rows[i].end());
        // Each stored row ends with a time column, expected here as this constant.
        listed.push_back("2024-05-06 07:08:09");
        EXPECT_EQ(stored[i], listed) << "row " << i;
    }

    // Every article goes into the typed domain's folder, whichever domain its row came from.
    const auto folder = home() / "typed.com";
    // Each file is named by the row's title, tags removed, plus .txt.
    for (const char* name : {"网站优化教程.txt", "O'Reilly's 书.txt", "第五篇.txt"}) {
        const std::string content = read_file(folder / name);
        EXPECT_NE(content.find(g(article_sentence)), std::string::npos) << name;
        EXPECT_TRUE(content.ends_with("\r\n")) << name;
    }
    // Exactly the three articles, and no file for the .php or empty links.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              3);

    EXPECT_THAT(domains.snapshot(), IsEmpty());
    EXPECT_TRUE(view.enabled(control_id::domain_box));
    EXPECT_TRUE(view.enabled(control_id::collect_button));
    const auto calls = view.calls();
    // The run reads the domain box first, then clears the list's columns and adds them again.
    EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + 3),
                ElementsAre(std::string("text ") + control_name(control_id::domain_box),
                            std::string("clear ") + list_name(list_id::rank_words) + " columns",
                            ::testing::StartsWith("column ")));
    // A finished run ends by enabling the box and then the button.
    EXPECT_THAT(std::vector<std::string>(calls.end() - 2, calls.end()),
                ElementsAre(std::string("enable ") + control_name(control_id::domain_box),
                            std::string("enable ") + control_name(control_id::collect_button)));
}

TEST_F(site_a_run, stores_nothing_and_saves_no_article_when_the_boxes_are_clear)
{
    make_article_folder();
    view.set_ticked(control_id::store_box, false);
    view.set_ticked(control_id::articles_box, false);
    domains.append("typed.com");
    server().on(
        "/baidu/typed.com/1/position/",
        site_a_response(site_a_page("1", {{"k", "1", "2", "3", "4", "5", "/link/1", "t"}})));
    serve_link("/link/1", "/article/1.html");

    run(collect_site_a);

    EXPECT_EQ(list_rows().size(), 1u);
    EXPECT_THAT(library_rows(), IsEmpty());
    // With both boxes clear no article is asked for: only the count page, result page and link.
    EXPECT_THAT(targets(), ElementsAre("/baidu/typed.com/1/position/",
                                       "/baidu/typed.com/1/position/", "/link/1"));
    // The folder made before the run stays empty.
    EXPECT_TRUE(std::filesystem::is_empty(home() / "typed.com"));
}

// The box is read first: with it empty the run shows its message and touches nothing else,
// not even the imported domains.
TEST_F(site_a_run, empty_domain_box_leaves_everything_as_it_was)
{
    view.set_text(control_id::domain_box, "");
    domains.append("imported.com");

    run(collect_site_a);

    // Only the box is read and the message shown: no list, queue or server call.
    EXPECT_THAT(view.calls(),
                ElementsAre(std::string("text ") + control_name(control_id::domain_box),
                            "message " + g("提示") + " " + g("请输入域名")));
    EXPECT_THAT(domains.snapshot(), ElementsAre("imported.com"));
    EXPECT_EQ(server().request_count(), 0u);
}

// A title with characters GBK lacks keeps every one of them in the list, the library and the
// article's file name.
TEST_F(site_a_run, characters_outside_gbk_survive)
{
    make_article_folder();
    view.set_ticked(control_id::articles_box, true);
    domains.append("typed.com");
    // Emoji, euro sign and bullet have no GBK form.
    const std::string title = "表情😀欧元€圆点•";
    const site_row row{"词", "1", "5", "4", "1", "9", "/link/1", title};
    server().on("/baidu/typed.com/1/position/",
                site_a_response(site_a_page("1", {row}), "text/html; charset=utf-8"));
    serve_link("/link/1", "/article/1.html");
    server().on("/article/1.html", fixture_response::ok(article_page(article_sentence)));

    run(collect_site_a);

    const recorded_list list = view.list(list_id::rank_words);
    ASSERT_EQ(list.rows.size(), 1u);
    // The list text decodes back to the exact title, so no character was lost.
    EXPECT_EQ(gbk_to_utf8(list.rows[0].back()), title);
    const auto stored = library_rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(gbk_to_utf8(stored[0][7]), title);
    // The article's file name holds the whole title.
    EXPECT_TRUE(std::filesystem::exists(home() / "typed.com" / (title + ".txt")));
}

// A '#' typed into the domain is part of the domain, not the start of a fragment: the whole
// address reaches the site.
TEST_F(site_a_run, hash_in_the_domain_keeps_the_whole_address)
{
    view.set_text(control_id::domain_box, "a.com#x");
    domains.append("a.com#x");

    run(collect_site_a);

    ASSERT_FALSE(server().requests().empty());
    // The '#' goes out percent-encoded as %23 in the path.
    EXPECT_EQ(server().requests().front().target, "/baidu/a.com%23x/1/position/");
}

struct count_case {
    const char* name;
    std::string page_count_text; // what follows the marker ("" with no marker at all)
    bool marker;
    std::string label;
    // How many result pages the run must ask for after the count page.
    size_t result_pages;
};

class site_a_count : public collect_test, public ::testing::WithParamInterface<count_case>
{
};

TEST_P(site_a_count, derives_pages_and_label)
{
    const count_case& c = GetParam();
    domains.append("typed.com");
    // Every page of the domain answers alike, so requests of any page number succeed.
    server().on_prefix("/baidu/typed.com/", [&](const fixture_request&) {
        return site_a_response(c.marker ? site_a_page(c.page_count_text, {})
                                        : std::string("<html>nothing</html>"));
    });

    run(collect_site_a);

    EXPECT_THAT(view.captions_of(control_id::hint_label), ElementsAre(g(c.label)));
    // One count request plus one per result page.
    EXPECT_EQ(server().request_count(), 1 + c.result_pages) << ::testing::PrintToString(targets());
    EXPECT_EQ(view.captions_of(control_id::progress_label).size(), c.result_pages);
    if (c.result_pages > 0) {
        // The last request is for the last page number.
        EXPECT_EQ(server().requests().back().target,
                  "/baidu/typed.com/" + std::to_string(c.result_pages) + "/position/");
    }
}

// Pages are the record count over 25, rounded up: 26 gives 2, 1234 gives 50 after its separator is
// dropped; no digits or no marker count as 0 and ask for no page.
INSTANTIATE_TEST_SUITE_P(
    counts, site_a_count,
    ::testing::Values(count_case{"exact_page", "25", true, "晴岚网：词条25页码1", 1},
                      count_case{"one_over", "26", true, "晴岚网：词条26页码2", 2},
                      count_case{"fifty", "50", true, "晴岚网：词条50页码2", 2},
                      count_case{"zero", "0", true, "晴岚网：词条0页码0", 0},
                      count_case{"no_digits", "many", true, "晴岚网：词条0页码0", 0},
                      count_case{"no_marker", "", false, "晴岚网：词条0页码0", 0},
                      count_case{"thousands_separator", "1,234", true, "晴岚网：词条1234页码50",
                                 50}),
    [](const auto& test) { return std::string(test.param.name); });

// What happens to a result page's bytes before matching: the repair of NUL-and-full-stops,
// the cut at any other NUL, the UTF-8 check, the CR LF line breaks of the pattern, and the
// refusal notice that is shown but does not stop the page.
struct page_case {
    const char* name;
    std::string page;                  // the bytes served for result page 1
    std::vector<std::string> keywords; // UTF-8, in list order
    std::vector<std::string> messages; // UTF-8 texts, caption 友情提示
};

class site_a_page_bytes : public collect_test, public ::testing::WithParamInterface<page_case>
{
};

TEST_P(site_a_page_bytes, yields_the_rows_it_should)
{
    const page_case& c = GetParam();
    domains.append("typed.com");
    int served = 0;
    // served counts requests, so page 1's target answers first as count page (2 records) and then
    // with the bytes under test.
    server().on("/baidu/typed.com/1/position/", [&](const fixture_request&) {
        // The count page first, then the page under test.
        return site_a_response(served++ == 0 ? site_a_page("2", {}) : c.page);
    });
    // Every other target redirects to /real.html, so row links resolve.
    server().on_default(fixture_response::redirect("http://" + server().host() + "/real.html"));

    run(collect_site_a);

    std::vector<std::string> keywords;
    for (const auto& row : list_rows())
        keywords.push_back(row[1]);
    std::vector<std::string> expected;
    for (const auto& k : c.keywords)
        expected.push_back(g(k));
    EXPECT_EQ(keywords, expected);
    std::vector<std::pair<std::string, std::string>> messages;
    for (const auto& m : c.messages)
        messages.emplace_back(g(m), g("友情提示"));
    EXPECT_EQ(view.messages(), messages);
    // The page is done with whatever it held: progress shown, the run ends normally.
    EXPECT_THAT(view.captions_of(control_id::progress_label), ElementsAre("100%"));
    EXPECT_THAT(domains.snapshot(), IsEmpty());
}

site_row row_named(const std::string& keyword, const std::string& title = "t")
{
    return {keyword, "1", "2", "3", "4", "5", "/l", title};
}

std::vector<page_case> page_cases()
{
    // The reference page, its lines ending in CR LF as the row pattern needs.
    const std::string two_rows = site_a_page("2", {row_named("甲"), row_named("乙")});
    // Drops every CR, so no line matches the pattern.
    std::string lf_only;
    for (char ch : two_rows)
        if (ch != '\r')
            lf_only += ch;
    std::string dots = site_a_page("2", {row_named("甲", "标题"), row_named("乙")});
    // A NUL followed by four full stops just after the first title; the repair drops the NUL and
    // keeps the stops.
    dots.insert(dots.find("标题") + std::string("标题").size(), std::string("\0....", 5));
    std::string cut = two_rows;
    // A NUL before the second row's first cell cuts the page there, leaving the first row only.
    cut.insert(cut.find("<td>2</td>"), std::string("\0", 1));
    std::string invalid = two_rows;
    // Bytes 0xFF and 0xFE never occur in valid UTF-8, so the whole page is rejected.
    invalid.insert(invalid.find("甲"), "\xFF\xFE");
    // The notice prefixed to a normal page is shown as a message, and the rows still match.
    const std::string refused = "您所在IP今天已经提交" + two_rows;

    return {
        {"crlf_rows", two_rows, {"甲", "乙"}, {}},
        {"lf_only_lines_match_nothing", lf_only, {}, {}},
        {"nul_before_four_full_stops_is_dropped", dots, {"甲", "乙"}, {}},
        {"other_nul_ends_the_page", cut, {"甲"}, {}},
        {"invalid_utf8_gives_no_rows", invalid, {}, {}},
        {"refusal_notice_shown_and_page_still_matched",
         refused,
         {"甲", "乙"},
         {"您所在IP今天已经提交次数超过限制！"}},
    };
}

INSTANTIATE_TEST_SUITE_P(pages, site_a_page_bytes, ::testing::ValuesIn(page_cases()),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(site_a_run, repaired_full_stops_stay_in_the_title)
{
    domains.append("typed.com");
    std::string page = site_a_page("1", {row_named("甲", "标题")});
    page.insert(page.find("标题") + std::string("标题").size(), std::string("\0....", 5));
    server().on("/baidu/typed.com/1/position/", site_a_response(page));

    run(collect_site_a);

    ASSERT_EQ(list_rows().size(), 1u);
    // The title column (index 8) keeps the four full stops.
    EXPECT_EQ(list_rows()[0][8], g("标题...."));
}

// A page far larger than a real one, full of row openings that never finish, makes the row
// search run away: the page yields the rows found before it, and the run goes on.
TEST_F(site_a_run, runaway_page_yields_the_rows_found_so_far)
{
    // A 300 ms budget bounds the row search, so the runaway page gives up quickly.
    match_budget = std::chrono::milliseconds(300);
    domains.append("typed.com");
    std::string hostile = site_a_page("50", {row_named("甲"), row_named("乙")});
    // Cuts the page before the table's end, so what follows never closes a row.
    hostile.resize(hostile.find("</table>"));
    const std::string opening = "<td>1</td>\r\n<td class=\"blue t_l word\">\r\n<a rel=\"nofollow\" "
                                "target=\"_blank\" href=\"x\">k</a>\r\n<td class=\"blue\" "
                                "align=\"center\"><span class=\"pos\">1</span></td>\r\n";
    // 3000 unfinished row openings, far more than a real page holds.
    for (int i = 0; i < 3000; ++i)
        hostile += opening;
    server().on("/baidu/typed.com/1/position/", site_a_response(hostile));
    // Page 2 is normal; its row shows the run went on after the runaway page.
    server().on("/baidu/typed.com/2/position/",
                site_a_response(site_a_page("50", {row_named("丙")}, 26)));
    server().on_default(fixture_response::ok(""));

    run(collect_site_a);

    std::vector<std::string> keywords;
    for (const auto& row : list_rows())
        keywords.push_back(row[1]);
    EXPECT_EQ(keywords, g_all({"甲", "乙", "丙"}));
    // One domain, so both pages show 100%.
    EXPECT_THAT(view.captions_of(control_id::progress_label), ElementsAre("100%", "100%"));
}

// The progress label divides by the queue's length when the page is done, not when the run
// began; a domain added meanwhile is not collected by this run but is emptied at its end.
TEST_F(site_a_run, progress_reads_the_queue_length_now)
{
    domains.append("one.com");
    domains.append("two.com");
    server().on("/baidu/one.com/1/position/", site_a_response(site_a_page("1", {})));
    bool imported = false;
    // The queue grows while two.com is being collected.
    server().on("/baidu/two.com/1/position/", [&](const fixture_request&) {
        // exchange lets only the first request append, however often the page is asked for.
        if (!std::exchange(imported, true)) {
            domains.append("late.com");
            domains.append("later.com");
        }
        return site_a_response(site_a_page("1", {}));
    });

    run(collect_site_a);

    // one.com is 1 of 2 (50%) and two.com 2 of 4 (50%), the queue now holding four.
    EXPECT_THAT(view.captions_of(control_id::progress_label), ElementsAre("50%", "50%"));
    for (const auto& target : targets())
        EXPECT_EQ(target.find("late"), std::string::npos) << target;
    EXPECT_THAT(domains.snapshot(), IsEmpty());
}

} // namespace
} // namespace ciku::testing
