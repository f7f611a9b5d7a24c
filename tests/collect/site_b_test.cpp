// Whole site B runs against the fixture server.
#include <gmock/gmock.h>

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

class site_b_run : public collect_test
{
protected:
    // Builds the count-page target for a domain; the run requests it once per domain, before any
    // of that domain's result pages, as the expected target lists show.
    static std::string count_target(const std::string& domain)
    {
        return "/baidusort.aspx?host=" + domain + "&sortType=0";
    }
    // Builds the target for result page p; pages run from 1 up to the page count derived from the
    // domain's record count.
    static std::string page_target(const std::string& domain, int p)
    {
        return "/baidusort.aspx?host=" + domain + "&st=0&c=&sortType=0&page=" + std::to_string(p);
    }
};

// Two domains, rows over two pages, the ranking and index figures crossed into the list and
// the library, titles cleaned, a reseeded 2-7 s pause after every page.
TEST_F(site_b_run, collects_every_domain_page_and_row)
{
    domains.append("one.com");
    domains.append("typed.com");
    // The fake pace reports this many seconds, so every pause below comes out at 5000 ms instead
    // of the 2000 ms seen with the default.
    pace.set_seconds(5);
    // Site B pages write the index figure before the rank, so search_volume and rank sit in
    // swapped page columns; the list still shows rank before index.
    const site_row r1{"网站优化", "3",    "1200",    "",
                      "",         "5000", "/link/1", "<em>seo</em> 优化 &gt; 教程"};
    const site_row r2{"seo", "11", "90", "", "", "77", "/link/2", "Hello World"};
    const site_row r3{"it's", "2", "6", "", "", "8", "/link/3", "<EM>大写</EM>　全角"};
    // 21 records make two pages at 20 rows a page (21 / 20 rounded up), hence the page-2 target
    // and "页码2" in the hint.
    server().on(count_target("one.com"),
                fixture_response::ok(site_b_count_page("21"), "text/html; charset=gbk"));
    server().on(page_target("one.com", 1),
                fixture_response::ok(site_b_result_page({r1, r2}), "text/html; charset=gbk"));
    server().on(page_target("one.com", 2),
                fixture_response::ok(site_b_result_page({}), "text/html; charset=gbk"));
    // This error block on the count page does not stop the run, unlike the block in
    // rate_limit_notice_ends_the_run; typed.com's row is still collected.
    server().on(
        count_target("typed.com"),
        fixture_response::ok(site_b_count_page("3", "请稍后再试"), "text/html; charset=gbk"));
    server().on(page_target("typed.com", 1),
                fixture_response::ok(site_b_result_page({r3}), "text/html; charset=gbk"));
    serve_link("/link/1", "/real/1.html");
    // An empty redirect leaves the row's real link empty, as row 2 of the list shows.
    serve_link("/link/2", "");
    serve_link("/link/3", "/real/3.html");
    // Ticked to show that site B ignores it: no folder appears under home().
    view.set_ticked(control_id::articles_box, true); // site B has no article step

    run(collect_site_b);

    const recorded_list list = view.list(list_id::rank_words);
    EXPECT_EQ(list.headings,
              g_all({"序号", "关键字", "排名", "指数", "收录量", "真实链接", "网页标题"}));
    EXPECT_THAT(list.widths, ElementsAre(50, 100, 40, 50, 70, 200, 200));
    const std::string u = "http://" + server().host();
    // Title cleaning drops lowercase tags, ASCII spaces and the "&gt;" entity, but leaves the
    // uppercase tags and full-width space of row 3 as they are.
    EXPECT_EQ(list.rows,
              g({{"1", "网站优化", "3", "1200", "5000", u + "/real/1.html", "seo优化教程"},
                 {"2", "seo", "11", "90", "77", "", "HelloWorld"},
                 {"3", "it's", "2", "6", "8", u + "/real/3.html", "<EM>大写</EM>　全角"}}));

    EXPECT_EQ(view.captions_of(control_id::hint_label),
              g_all({"云梯：词条21页码2", "云梯：词条3页码1"}));
    // Progress counts domains, not pages: both of one.com's pages show 50% (1 of 2 domains),
    // typed.com's single page 100%.
    EXPECT_THAT(view.captions_of(control_id::progress_label), ElementsAre("50%", "50%", "100%"));
    EXPECT_THAT(view.messages(), IsEmpty());
    // Each row's link is resolved right after its result page is read and before the next page;
    // page 2 is requested even though it holds no rows.
    EXPECT_THAT(targets(),
                ElementsAre(count_target("one.com"), page_target("one.com", 1), "/link/1",
                            "/link/2", page_target("one.com", 2), count_target("typed.com"),
                            page_target("typed.com", 1), "/link/3"));
    // One draw and one pause per result page, none for count pages.
    EXPECT_THAT(pace.draws(), ElementsAre("2-7 reseed", "2-7 reseed", "2-7 reseed"));
    EXPECT_THAT(pace.delays(), ElementsAre(5000, 5000, 5000));

    const auto stored = library_rows();
    ASSERT_EQ(stored.size(), 3u);
    // Library columns: keyword, rank, index figure, two empty site A volume columns, indexed
    // pages, real link, title.
    for (size_t i = 0; i < stored.size(); ++i) {
        const auto& listed = list.rows[i];
        EXPECT_EQ(stored[i][0], listed[1]);
        EXPECT_EQ(stored[i][1], listed[2]) << "the stored rank is the ranking position";
        EXPECT_EQ(stored[i][2], listed[3]) << "the stored search volume is the index figure";
        EXPECT_EQ(stored[i][3], "");
        EXPECT_EQ(stored[i][4], "");
        EXPECT_EQ(stored[i][5], listed[4]);
        EXPECT_EQ(stored[i][6], listed[5]);
        EXPECT_EQ(stored[i][7], listed[6]);
    }
    for (const auto& entry : std::filesystem::directory_iterator(home()))
        EXPECT_FALSE(entry.is_directory()) << "no article folder: " << entry.path();
    // The domain list is emptied by the end of the run and the collect button is enabled again.
    EXPECT_THAT(domains.snapshot(), IsEmpty());
    EXPECT_TRUE(view.enabled(control_id::collect_button));
}

// A record count with a thousands separator is the whole number, not the digits before it.
TEST_F(site_b_run, reads_counts_with_thousands_separators)
{
    domains.append("typed.com");
    // "1,234" reads as 1234, giving 62 pages (1234 / 20 = 61.7, rounded up).
    server().on(count_target("typed.com"), fixture_response::ok(site_b_count_page("1,234")));
    // Every result page is empty, yet all 62 are requested: empty pages do not end paging early.
    server().on_default(fixture_response::ok(site_b_result_page({})));

    run(collect_site_b);

    EXPECT_THAT(view.captions_of(control_id::hint_label), ElementsAre(g("云梯：词条1234页码62")));
    EXPECT_EQ(targets().back(), page_target("typed.com", 62));
    // One count request plus 62 result-page requests.
    EXPECT_EQ(server().request_count(), 63u);
    EXPECT_THAT(pace.draws(), SizeIs(62));
}

// The rate-limit notice on the second domain's count page: its message with the block as it
// stands, the first domain's rows only, and the usual end of the run.
TEST_F(site_b_run, rate_limit_notice_ends_the_run)
{
    domains.append("one.com");
    domains.append("two.com");
    domains.append("three.com");
    // The block keeps its markup in the message text.
    const std::string block = "查询过于<b>频繁</b>，请稍后";
    server().on(count_target("one.com"), fixture_response::ok(site_b_count_page("1")));
    server().on(page_target("one.com", 1), fixture_response::ok(site_b_result_page(
                                               {{"甲", "1", "2", "", "", "3", "/link/1", "t"}})));
    // The limit is found on the count page, so no two.com result page is requested and three.com
    // is never reached.
    server().on(count_target("two.com"), fixture_response::ok(site_b_count_page("40", block)));
    serve_link("/link/1", "/real.html");

    run(collect_site_b);

    EXPECT_THAT(view.messages(), ElementsAre(std::pair(g("站长工具提示：" + block), g("提示"))));
    EXPECT_THAT(list_rows(), SizeIs(1));
    EXPECT_THAT(library_rows(), SizeIs(1));
    EXPECT_THAT(targets(), ElementsAre(count_target("one.com"), page_target("one.com", 1),
                                       "/link/1", count_target("two.com")));
    EXPECT_THAT(view.captions_of(control_id::hint_label), ElementsAre(g("云梯：词条1页码1")));
    // Even when the run ends early, the remaining domains are cleared and the controls enabled
    // again.
    EXPECT_THAT(domains.snapshot(), IsEmpty());
    EXPECT_TRUE(view.enabled(control_id::domain_box));
    EXPECT_TRUE(view.enabled(control_id::collect_button));
}

// One count-page case: test name, count text as written on the page, expected hint caption and
// page count.
struct count_case {
    const char* name;
    std::string count;
    std::string label;
    int pages;
};

class site_b_count : public site_b_run, public ::testing::WithParamInterface<count_case>
{
};

TEST_P(site_b_count, derives_pages_and_label)
{
    const count_case& c = GetParam();
    domains.append("typed.com");
    server().on(count_target("typed.com"), fixture_response::ok(site_b_count_page(c.count)));
    server().on_default(fixture_response::ok(site_b_result_page({})));

    run(collect_site_b);

    EXPECT_THAT(view.captions_of(control_id::hint_label), ElementsAre(g(c.label)));
    // The count page plus one request per page; with zero pages only the count page is fetched.
    EXPECT_EQ(server().request_count(), 1u + c.pages);
    EXPECT_THAT(pace.delays(), SizeIs(c.pages));
    // No set_seconds here, so each pause is the default 2000 ms.
    EXPECT_THAT(pace.delays(), Each(2000));
}

// Empty count text reads as zero, like "0"; 137 and 140 both give 7 pages (6.85 rounded up, and
// exactly 7).
INSTANTIATE_TEST_SUITE_P(counts, site_b_count,
                         ::testing::Values(count_case{"twenty", "20", "云梯：词条20页码1", 1},
                                           count_case{"odd", "137", "云梯：词条137页码7", 7},
                                           count_case{"even", "140", "云梯：词条140页码7", 7},
                                           count_case{"zero", "0", "云梯：词条0页码0", 0},
                                           count_case{"empty", "", "云梯：词条0页码0", 0}),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace ciku::testing
