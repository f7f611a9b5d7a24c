// Whole site C runs against the fixture server.
#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

#include "collect/rank_word_steps.h"
#include "tests/collect/collect_harness.h"

namespace ciku::testing
{
namespace
{

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Body of the served article pages; the test later looks for it inside a saved article file.
const std::string article_sentence =
    "去查网的排名数据显示，这个页面在百度搜索中的表现相当稳定，标题和正文都围绕同一个主题展开。";

class site_c_run : public collect_test
{
protected:
    // Site C has no separate count page: the page-1 target serves both the record count and the
    // first rows.
    static std::string page_target(const std::string& domain, int p)
    {
        return "/baidu/" + domain + "/1/" + std::to_string(p) + "/";
    }
    // Rows are always numbered from 1 and the page is served as GBK; a notice, when given, goes
    // ahead of the table.
    void serve_page(const std::string& domain, int p, const std::string& count,
                    const std::vector<site_row>& rows, const std::string& notice = {})
    {
        server().on(
            page_target(domain, p),
            fixture_response::ok(site_c_page(count, rows, 1, notice), "text/html; charset=gbk"));
    }
};

TEST_F(site_c_run, collects_every_domain_page_and_row)
{
    // Sets up article saving: the folder exists and the box is ticked before the run.
    make_article_folder();
    view.set_ticked(control_id::articles_box, true);
    domains.append("one.com");
    domains.append("two.com");
    domains.append("typed.com");
    // Each pause comes out at 4000 ms.
    pace.set_seconds(4);
    // "<50" is listed as "50": the leading "<" is dropped from the search volume, while site C
    // titles keep their markup.
    const site_row r1{"网站优化", "3", "<50", "", "", "5000", "/link/1", "<b>标题</b>一"};
    const site_row r2{"seo", "12", "90", "", "", "77", "/link/2", "无跳转"};
    const site_row r3{"it's", "1", "6", "", "", "8", "/link/3", "O'Reilly"};
    const site_row r4{"第四", "20", "70", "", "", "100", "/link/4", "第四篇"};
    // 45 records make 3 pages at 20 a page, 20 make 1 and 40 make 2, matching the hint captions.
    serve_page("one.com", 1, "45", {r1, r2});
    serve_page("one.com", 2, "45", {r3});
    serve_page("one.com", 3, "45", {});
    serve_page("two.com", 1, "20", {});
    serve_page("typed.com", 1, "40", {r4});
    serve_page("typed.com", 2, "40", {});
    // Link 2 has no redirect, giving an empty real link and no article request; link 3 resolves to
    // a .php address, for which no article is fetched.
    serve_link("/link/1", "/article/1.html");
    serve_link("/link/2", "");
    serve_link("/link/3", "/article/3.php");
    serve_link("/link/4", "/article/4.htm");
    // Only the .html and .htm addresses get article pages.
    for (const char* article : {"/article/1.html", "/article/4.htm"})
        server().on(article, fixture_response::ok(article_page(article_sentence)));

    run(collect_site_c);

    const recorded_list list = view.list(list_id::rank_words);
    EXPECT_EQ(list.headings,
              g_all({"序号", "关键字", "排名", "搜索量", "收录量", "真实链接", "网页标题"}));
    EXPECT_THAT(list.widths, ElementsAre(50, 100, 40, 70, 120, 200, 200));
    const std::string u = "http://" + server().host();
    EXPECT_EQ(list.rows,
              g({{"1", "网站优化", "3", "50", "5000", u + "/article/1.html", "<b>标题</b>一"},
                 {"2", "seo", "12", "90", "77", "", "无跳转"},
                 {"3", "it's", "1", "6", "8", u + "/article/3.php", "O'Reilly"},
                 {"4", "第四", "20", "70", "100", u + "/article/4.htm", "第四篇"}}));

    EXPECT_EQ(view.captions_of(control_id::hint_label),
              g_all({"去查网：词条45页码3", "去查网：词条20页码1", "去查网：词条40页码2"}));
    // Progress is per domain, to two decimals: one.com's three pages show 33.33% (1 of 3),
    // two.com's page 66.67%, typed.com's two pages 100%.
    EXPECT_THAT(view.captions_of(control_id::progress_label),
                ElementsAre("33.33%", "33.33%", "33.33%", "66.67%", "100%", "100%"));
    // Each domain's page 1 is requested twice, once for the count and once for its rows; an
    // article is fetched straight after its link resolves.
    EXPECT_THAT(targets(),
                ElementsAre(page_target("one.com", 1), page_target("one.com", 1), "/link/1",
                            "/article/1.html", "/link/2", page_target("one.com", 2), "/link/3",
                            page_target("one.com", 3), page_target("two.com", 1),
                            page_target("two.com", 1), page_target("typed.com", 1),
                            page_target("typed.com", 1), "/link/4", "/article/4.htm",
                            page_target("typed.com", 2)));
    // Six draws, one per result page (3 + 1 + 2), all from the 1-5 range without a reseed.
    EXPECT_THAT(pace.draws(), SizeIs(6));
    EXPECT_THAT(pace.draws(), Each(std::string("1-5")));
    EXPECT_THAT(pace.delays(), Each(4000));

    const auto stored = library_rows();
    ASSERT_EQ(stored.size(), 4u);
    // A stored row holds the list's columns after the serial number, with two empty site A columns
    // after the search volume; its last column is not compared.
    for (size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(std::vector<std::string>(stored[i].begin(), stored[i].begin() + 3),
                  std::vector<std::string>(list.rows[i].begin() + 1, list.rows[i].begin() + 4));
        EXPECT_EQ(stored[i][3], "");
        EXPECT_EQ(stored[i][4], "");
        EXPECT_EQ(std::vector<std::string>(stored[i].begin() + 5, stored[i].end() - 1),
                  std::vector<std::string>(list.rows[i].begin() + 4, list.rows[i].end()));
    }

    // The title's markup stays in the file name; its "/" cannot, so it becomes "_".
    std::vector<std::string> files;
    // Articles from one.com and typed.com both land in the typed.com folder.
    for (const auto& entry : std::filesystem::directory_iterator(home() / "typed.com"))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_THAT(files, ElementsAre("<b>标题<_b>一.txt", "第四篇.txt"));
    // Read in binary so the file's bytes are compared untouched.
    std::ifstream in(home() / "typed.com" / "第四篇.txt", std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_NE(content.str().find(g(article_sentence)), std::string::npos);

    EXPECT_THAT(view.messages(), IsEmpty());
    EXPECT_THAT(domains.snapshot(), IsEmpty());
    EXPECT_TRUE(view.enabled(control_id::domain_box));
}

// The page-limit notice: its message and the home page once per domain that reaches it, the
// rows before it kept, and the next domain at once, without progress or pause.
TEST_F(site_c_run, page_limit_notice_moves_on_to_the_next_domain)
{
    domains.append("one.com");
    domains.append("two.com");
    // The notice markup; the message shown is a fixed text, not this markup.
    const std::string notice = "<p>未注册用户只能查10页</p>";
    // 300 records mean 15 pages, but only pages 1 to 10 carry rows without the notice.
    for (int p = 1; p <= 10; ++p)
        serve_page("one.com", p, "300",
                   {{"词" + std::to_string(p), "1", "2", "", "", "3", "/link", "t"}});
    // Page 11's row is dropped because its page carries the notice.
    serve_page("one.com", 11, "300", {{"不要", "1", "2", "", "", "3", "/link", "t"}}, notice);
    // two.com's page 1 carries the notice: the count read goes through, and the row read of the
    // same page meets the notice.
    serve_page("two.com", 1, "300", {}, notice);
    serve_link("/link", "/real.html");

    run(collect_site_c);

    const auto rows = list_rows();
    ASSERT_THAT(rows, SizeIs(10));
    EXPECT_EQ(rows.back()[1], g("词10"));
    // The fixed message text; it does not echo the notice's markup.
    const std::string text = "Vornet提示您，未注册用户只能查10页，请用IE浏览器登陆Vornet网站。";
    EXPECT_THAT(view.messages(),
                ElementsAre(std::pair(g(text), g("提示")), std::pair(g(text), g("提示"))));
    const std::string home_page = "http://" + server().host() + "/";
    // Each notice also opens the site's home page, once per domain.
    EXPECT_THAT(view.browsed(), ElementsAre(home_page, home_page));
    // Ten pauses and ten progress captions: pages with the notice get neither.
    EXPECT_THAT(pace.delays(), SizeIs(10));
    EXPECT_THAT(view.captions_of(control_id::progress_label), SizeIs(10));
    const auto sent = targets();
    // After the notice on one.com's page 11, the next request is two.com's count read.
    EXPECT_EQ(sent[sent.size() - 3], page_target("one.com", 11));
    EXPECT_EQ(sent[sent.size() - 2], page_target("two.com", 1));
    EXPECT_EQ(sent[sent.size() - 1], page_target("two.com", 1));
    EXPECT_THAT(domains.snapshot(), IsEmpty());
    EXPECT_TRUE(view.enabled(control_id::collect_button));
}

// One case: test name, the page body served for every target, expected hint caption and page
// count.
struct count_case {
    const char* name;
    std::string page; // GBK count page
    std::string label;
    int pages;
};

class site_c_count : public site_c_run, public ::testing::WithParamInterface<count_case>
{
};

TEST_P(site_c_count, derives_pages_and_label)
{
    const count_case& c = GetParam();
    domains.append("typed.com");
    // Every target under the domain gets the same page, so each result page repeats the case's
    // count and carries no rows.
    server().on_prefix("/baidu/typed.com/", fixture_response::ok(c.page));

    run(collect_site_c);

    EXPECT_THAT(view.captions_of(control_id::hint_label), ElementsAre(g(c.label)));
    // One count read plus one request per page.
    EXPECT_EQ(server().request_count(), 1u + c.pages);
    EXPECT_THAT(pace.delays(), SizeIs(c.pages));
}

// A page without the count marker reads as 0 records and 0 pages; "1,001" reads as 1001, giving 51
// pages (50.05 rounded up).
INSTANTIATE_TEST_SUITE_P(
    counts, site_c_count,
    ::testing::Values(count_case{"odd", site_c_page("45", {}), "去查网：词条45页码3", 3},
                      count_case{"even", site_c_page("40", {}), "去查网：词条40页码2", 2},
                      count_case{"one_page", site_c_page("20", {}), "去查网：词条20页码1", 1},
                      count_case{"separator", site_c_page("1,001", {}), "去查网：词条1001页码51",
                                 51},
                      count_case{"no_marker", gbk("<html>空</html>"), "去查网：词条0页码0", 0}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace ciku::testing
