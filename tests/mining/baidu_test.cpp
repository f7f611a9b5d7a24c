// The Baidu result run against the loopback fixture server: the layouts, the pages and their
// rows, the requests made, the site-information figures, the keyword check, and stopping.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cli/cli_view.h"
#include "collect/rank_word_run.h"
#include "mining/baidu_run.h"
#include "mining/site_info.h"
#include "net/web_client.h"
#include "run/domain_list.h"
#include "run/reasons.h"
#include "tests/support/fixture_test.h"
#include "tests/support/recording_view.h"
#include "text/charset.h"

namespace ciku
{
namespace
{

using cli::forwarding_view;
using testing::fixture_request;
using testing::fixture_response;
using testing::recording_view;

// ---------------------------------------------------------------------------------------------
// Pages as the outside sites serve them.

// One organic result block of a Baidu search page, as the result pattern expects it.
std::string result_block(const std::string& id, const std::string& link, const std::string& title,
                         const std::string& shown_address, const std::string& date)
{
    return "<div class=\"result c-container\" id=\"" + id +
           "\" srcid=\"1599\">\n<h3 class=\"t\"><a data-click=\"{'F':'778317EA'}\"\n href = \"" +
           link + "\"\n target=\"_blank\" >" + title +
           "</a></h3>\n<div class=\"c-abstract\">abstract</div>\n<div class=\"f13\"><span "
           "class=\"g\">" +
           shown_address + "&nbsp;" + date +
           "&nbsp;</span><div class=\"c-tools\"></div></div>\n"
           "</div>\n";
}

// Wraps the blocks in the `content_left` container of a search page. An empty vector gives a page
// with no result block, which the tests use for "nothing found".
std::string search_page(const std::vector<std::string>& blocks)
{
    // The result blocks go inside this one div, so every row the run lists comes from between this
    // opening and the closing `</div>`.
    std::string page = "<html><head><title>baidu</title></head><body><div id=\"content_left\">\n";
    for (const auto& block : blocks)
        page += block;
    return page + "</div></body></html>";
}

std::string search_target(const std::string& encoded_keyword, int page)
{
    // The keyword must already be percent-encoded. `rn` stays 10 and `pn` is the offset of the
    // page's first result: page 1 gives pn=0, and page 3 gives pn=20.
    return "/s?wd=" + encoded_keyword + "&rn=10&pn=" + std::to_string((page - 1) * 10);
}

// The six lookup targets of the probe for host h, in order.
std::vector<std::string> probe_targets(const std::string& h)
{
    // The order matters. `probe_pages::serve` pairs these targets with its bodies by index, and
    // the tests compare the recorded request order against this list. The host is inserted exactly
    // as given, so callers pass the bare lowercase host the probe is expected to ask for.
    return {
        "/index.php?r=site/searchDomain&_=3687652759560&s=" + h +
            "&ajax=yes&update=true&field=base",
        "/ajaxAction/pr.php?domain=" + h,
        "/getbrinfo.php?url=" + h,
        "/ajaxAction/backlink1.php?domain=" + h,
        "/s?wd=site:" + h,
        "/s?wd=domain:" + h,
    };
}

// Lookup pages that carry every figure, for host h.
struct probe_pages {
    // The creation and expiry dates follow dotted leaders. The probe is expected to read them as
    // 2001-05-10 and 2015-05-10.
    std::string whois = CIKU_GBK("<div>域名：x</br>创建时间.....................: 2001-05-10</br>"
                                 "过期时间.....................: 2015-05-10</br>注册商：y</div>");
    // The badge image name carries the PR figure, so pr3.gif should give PR 3.
    std::string pr = "<img src=\"http://img.example/pr/pr3.gif\" />";
    // The `brs/4.gif` image should give BR 4, and the "100 ~ 200" text should give traffic minimum
    // 100 and maximum 200.
    std::string br = "<img src=\"/images/brs/4.gif\"><script>document.getElementById('t')."
                     "innerHTML = \"100 ~ 200\";</script>";
    // The `count` field of this JSON body should give 56 backlinks.
    std::string backlinks = "{\"status\":1,\"count\":56,\"list\":[]}";
    // The result count "1,234" is expected as 1234, with the comma dropped. The span whose address
    // is the host followed by "/" supplies the snapshot date 2015-03-04.
    std::string site = CIKU_GBK("<div class=\"nums\">找到相关结果数1,234个</div>"
                                "<span class=\"g\">shop.test/&nbsp;2015-03-04&nbsp;</span>");
    // The result count "1,024" on the domain page is expected as 1024 reverse links.
    std::string domain = CIKU_GBK("<div class=\"nums\">百度为您找到相关结果约1,024个</div>");

    // Registers the six bodies on the server under the targets for host h. A test may change any
    // field before calling this, and the edited text is what gets served.
    void serve(testing::fixture_server& server, const std::string& h) const
    {
        const auto targets = probe_targets(h);
        // Pointers to the members, listed in the same order as `probe_targets`. Reordering either
        // list would serve the wrong body for a lookup.
        const std::string* bodies[] = {&whois, &pr, &br, &backlinks, &site, &domain};
        for (size_t i = 0; i < targets.size(); ++i)
            server.on(targets[i], fixture_response::ok(*bodies[i]));
    }
};

// A response that never comes: the request waits until the client gives up or is stopped.
fixture_response hanging()
{
    // A default response with only `hang` set, so no status or body is ever sent.
    fixture_response response;
    response.hang = true;
    return response;
}

// Keeps the requests in the order the server recorded them, which is what the order checks
// compare.
std::vector<std::string> targets_of(const std::vector<fixture_request>& requests)
{
    std::vector<std::string> targets;
    for (const auto& r : requests)
        targets.push_back(r.target);
    return targets;
}

// Converts each UTF-8 literal to GBK, because the recorded headings and cells are GBK text.
std::vector<std::string> gbk(std::initializer_list<const char*> utf8)
{
    std::vector<std::string> texts;
    for (const char* t : utf8)
        texts.push_back(utf8_to_gbk_text(t));
    return texts;
}

// The seven headings of the layout without site information. `full_headings` adds twelve more, for
// nineteen in all.
const std::vector<std::string> short_headings =
    gbk({"序号", "关键词", "域名", "排名", "百度快照", "网页标题", "网页URL"});
const std::vector<std::string> full_headings =
    gbk({"序号", "关键词", "域名", "排名", "百度快照", "网页标题", "网页URL", "域名创建时间",
         "域名过期时间", "PR", "BR", "百度快照", "外链", "百度流量最小", "百度流量最大", "出站链接",
         "首页内链", "百度收录", "百度反向链接"});

// ---------------------------------------------------------------------------------------------

class baidu_run_test : public testing::fixture_test
{
protected:
    // Points all five lookup hosts at the fixture server, so every search, address and probe
    // request lands there and is recorded.
    site_hosts hosts() const
    {
        const std::string h = server().host();
        return site_hosts{h, h, h, h, h};
    }

    // A whole run of collect_baidu on this thread.
    void run(recording_view& view)
    {
        // The client takes the token of the same `m_guard` that the view and context use.
        web_client web(m_guard.token());
        // No home directory is given here. The refusal tests pass one so that the reason log can
        // be read back.
        baidu_context context{view, web, m_guard, hosts()};
        // The whole run happens on the test thread, so the checks that follow see its finished
        // state.
        collect_baidu(context);
    }

    // The run reads the keyword text and the tick of the site-information box from the view. They
    // are set here before it starts, and tests may change the tick from a server handler during
    // the run.
    std::unique_ptr<recording_view> make_view(const std::string& keyword, bool seo)
    {
        auto view = std::make_unique<recording_view>(&m_guard);
        view->set_text(control_id::baidu_keyword_box, keyword);
        view->set_ticked(control_id::seo_box, seo);
        return view;
    }

    // An absolute URL on the fixture server. Tests answer these `/link?url=` targets with
    // redirects whose Location becomes the row's real address.
    std::string link(const std::string& name) const { return server().url("/link?url=" + name); }

    // Shared by the view, the web client and the context of every run this fixture starts.
    run_guard m_guard;
};

// Page 1 holds two blocks, page 2 none, and page 3 one. Pages 4 to 7 are requested but not routed,
// so the run must carry on past empty and missing pages.
TEST_F(baidu_run_test, short_layout_lists_every_page_with_a_running_number)
{
    // Page 2 holds no result block and pages 4 to 7 are not there at all: the run goes on.
    server().on(
        search_target("%61%62", 1),
        fixture_response::ok(search_page({
            result_block("1", link("one"), CIKU_GBK("<em>SEO</em>工具"), "WWW.Example.COM/seo/",
                         "2013-05-10"),
            result_block("2", link("two"), "Shop <em>two</em>", "Shop.Test:81/a/b", "2014-01-02"),
        })));
    // An empty page yields no row but does not end the run, as page 3's row shows.
    server().on(search_target("%61%62", 2), fixture_response::ok(search_page({})));
    // The block id 21 becomes the rank cell of this row, while the running number stays 3. The
    // unsafe-icon span is stripped from the title.
    server().on(search_target("%61%62", 3),
                fixture_response::ok(search_page({result_block(
                    "21", link("three"), "<span class=\"icon-unsafe-icon\">three</span>",
                    "m.three.cn/", "2012-12-31")})));
    // The redirect's Location becomes the row's real-address cell.
    server().on("/link?url=one", fixture_response::redirect("http://www.example.com/seo/a.html"));
    server().on("/link?url=two", fixture_response::redirect("http://shop.test:81/a/b"));
    // No Location: the real address stays empty.

    auto view = make_view("ab", false);
    // Runs with the site-information box unticked, so only the short layout is used.
    run(*view);

    const auto list = view->list(list_id::baidu);
    EXPECT_EQ(list.headings, short_headings);
    // The seven column widths of the short layout.
    EXPECT_EQ(list.widths, (std::vector<int>{50, 100, 40, 40, 50, 200, 200}));
    // The domain cell is lowercased with port and path dropped: "Shop.Test:81/a/b" gives
    // "shop.test". The real address keeps its port. Row 3's address stays empty because
    // `/link?url=three` has no redirect.
    const std::vector<std::vector<std::string>> rows = {
        {"1", "ab", "www.example.com", "1", "2013-05-10", CIKU_GBK("SEO工具"),
         "http://www.example.com/seo/a.html"},
        {"2", "ab", "shop.test", "2", "2014-01-02", "Shop two", "http://shop.test:81/a/b"},
        {"3", "ab", "m.three.cn", "21", "2012-12-31", "three", ""},
    };
    // The rows are compared whole, cell by cell.
    EXPECT_EQ(list.rows, rows);

    // Seven search pages in order, each row's real address right after its page.
    const std::vector<std::string> expected = {
        search_target("%61%62", 1),
        "/link?url=one",
        "/link?url=two",
        search_target("%61%62", 2),
        search_target("%61%62", 3),
        "/link?url=three",
        search_target("%61%62", 4),
        search_target("%61%62", 5),
        search_target("%61%62", 6),
        search_target("%61%62", 7),
    };
    // After each search page comes one address lookup per row on that page. All seven pages are
    // asked for even though four of them are not routed.
    EXPECT_EQ(targets_of(server().requests()), expected);

    // The controls are disabled before the first request and enabled after the refit.
    const auto calls = view->calls();
    // Finds where the keyword box is disabled in the recorded calls. The calls name controls by
    // their labels.
    const auto disable_box =
        std::find(calls.begin(), calls.end(), "disable " + std::string("编辑框_百度采集关键词"));
    ASSERT_NE(disable_box, calls.end());
    // The button is disabled right after the box.
    EXPECT_EQ(*(disable_box + 1), "disable 按钮_采集百度");
    // The call just before disabling is the last short-layout column at width 200. This shows the
    // columns are set up before the controls are disabled.
    EXPECT_EQ(*(disable_box - 1), "column 超级列表框_百度快照 " + short_headings.back() + " 200");
    // The run ends with the refit, then re-enabling the box and the button, in that order.
    const std::vector<std::string> tail(calls.end() - 3, calls.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{"fit 超级列表框_百度快照", "enable 编辑框_百度采集关键词",
                                        "enable 按钮_采集百度"}));
    // Clearing the list's columns is the second recorded call of the run.
    EXPECT_EQ(calls[1], "clear 超级列表框_百度快照 columns");
    // The site-information box is read for the layout and again for every row.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ticked 选择框_同时采集SEO信息"), 4);
}

// One parameter set for the search-request test. `name` becomes the test name suffix.
struct keyword_case {
    const char* name;
    std::string keyword; // GBK
    std::string encoded;
};

// A fixture that adds the keyword parameter to the plain run fixture.
class search_requests : public baidu_run_test, public ::testing::WithParamInterface<keyword_case>
{
};

// No page is routed, so each search gets no result block, and every run asks for all seven pages.
TEST_P(search_requests, ask_for_seven_pages_of_ten_with_every_byte_encoded)
{
    // The current keyword case.
    const auto& c = GetParam();
    auto view = make_view(c.keyword, false);
    run(*view);

    std::vector<std::string> expected;
    // Offsets 0, 10, …, 60 for pages 1 to 7, built the same way `search_target` builds them.
    for (int page = 1; page <= 7; ++page)
        expected.push_back("/s?wd=" + c.encoded + "&rn=10&pn=" + std::to_string((page - 1) * 10));
    // Only search requests are made, since no row needs its address looked up.
    EXPECT_EQ(targets_of(server().requests()), expected);
    // Nothing found: the columns stand, no row.
    EXPECT_EQ(view->list(list_id::baidu).headings, short_headings);
    // With nothing found the layout is still set up, but no row is added.
    EXPECT_TRUE(view->list(list_id::baidu).rows.empty());
}

// Every byte of the keyword is percent-encoded, letters included: "ab" gives %61%62. Hex digits
// are uppercase for GBK bytes, a space becomes %20, and & and = are encoded as well.
INSTANTIATE_TEST_SUITE_P(
    keywords, search_requests,
    ::testing::Values(keyword_case{"ascii", "ab", "%61%62"},
                      keyword_case{"two_chinese_characters", CIKU_GBK("词库"), "%B4%CA%BF%E2"},
                      keyword_case{"blank_and_reserved", "a b&c=1", "%61%20%62%26%63%3D%31"}),
    [](const auto& row) { return std::string(row.param.name); });

// With the box ticked, each row gets the nineteen-column layout, and its host is probed right
// after its real address is known.
TEST_F(baidu_run_test, full_layout_probes_each_row_host)
{
    // A single block whose shown address carries a port and a path.
    server().on(search_target("%61", 1),
                fixture_response::ok(search_page({
                    result_block("1", link("one"), "one", "Shop.Test:81/x/", "2016-07-08"),
                })));
    // The probe still goes to the bare host shop.test, as the served targets show.
    server().on("/link?url=one", fixture_response::redirect("http://shop.test/x/1.htm"));
    probe_pages pages;
    // Changed before `serve`, so the PR lookup is answered with a page that has no badge.
    pages.pr = "<div>no badge here</div>"; // no PR badge: PR 0
    pages.serve(server(), "shop.test");

    auto view = make_view("a", true);
    run(*view);

    const auto list = view->list(list_id::baidu);
    EXPECT_EQ(list.headings, full_headings);
    std::vector<int> widths{50, 100, 40, 40, 50, 200, 200};
    // The twelve site-information columns are each 50 wide, giving nineteen widths.
    widths.resize(19, 50);
    EXPECT_EQ(list.widths, widths);
    // Cells 8 to 19 hold the probe's figures in heading order. PR is 0 because the badge is
    // missing, and the outbound and home-link counts are 0 with these pages.
    const std::vector<std::vector<std::string>> rows = {{
        "1",
        "a",
        "shop.test",
        "1",
        "2016-07-08",
        "one",
        "http://shop.test/x/1.htm",
        "2001-05-10",
        "2015-05-10",
        "0",
        "4",
        "2015-03-04",
        "56",
        "100",
        "200",
        "0",
        "0",
        "1234",
        "1024",
    }};
    // The rows are compared whole.
    EXPECT_EQ(list.rows, rows);

    // The row's real address, then the probe's six lookups in order, then the next pages.
    std::vector<std::string> expected{search_target("%61", 1), "/link?url=one"};
    // The six probe lookups come straight after the row's address lookup and before page 2.
    for (const auto& t : probe_targets("shop.test"))
        expected.push_back(t);
    // Pages 2 to 7 follow, none of them routed.
    for (int page = 2; page <= 7; ++page)
        expected.push_back(search_target("%61", page));
    EXPECT_EQ(targets_of(server().requests()), expected);
}

// The tick is read again for every row, so clearing it mid-run skips the probe of later rows.
TEST_F(baidu_run_test, box_cleared_during_a_run_stops_probing_the_next_rows)
{
    auto view = make_view("a", true);
    server().on(search_target("%61", 1),
                fixture_response::ok(search_page({
                    result_block("1", link("one"), "one", "one.test/", "2016-07-08"),
                    result_block("2", link("two"), "two", "two.test/", "2016-07-09"),
                })));
    // Both hosts are served, so a missing lookup for two.test can only come from the run skipping
    // it.
    probe_pages().serve(server(), "one.test");
    probe_pages().serve(server(), "two.test");
    // The box is cleared while the second row's real address is looked up.
    server().on("/link?url=two", [&view](const fixture_request&) {
        // Cleared before the second row's probe would start.
        view->set_ticked(control_id::seo_box, false);
        return fixture_response::redirect("http://two.test/");
    });

    run(*view);

    const auto list = view->list(list_id::baidu);
    ASSERT_EQ(list.rows.size(), 2u);
    // The first row was probed, so its last cell holds the reverse-link count.
    EXPECT_EQ(list.rows[0][18], "1024");
    const std::vector<std::string> second = {
        "2", "a", "two.test", "2", "2016-07-09", "two", "http://two.test/", "", "", "", "", "", "",
        "",  "",  "",         "",  "",           ""};
    EXPECT_EQ(list.rows[1], second);
    const auto targets = targets_of(server().requests());
    // No PR lookup is made for the second host, while the first host gets exactly one.
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "/ajaxAction/pr.php?domain=two.test"), 0);
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "/ajaxAction/pr.php?domain=one.test"), 1);
}

// The layout is fixed from the tick at the start, but the per-row read can still start a probe.
TEST_F(baidu_run_test, box_ticked_after_a_short_layout_probes_but_keeps_seven_cells)
{
    auto view = make_view("a", false);
    server().on(search_target("%61", 1),
                fixture_response::ok(search_page({
                    result_block("1", link("one"), "one", "one.test/", "2016-07-08"),
                })));
    probe_pages().serve(server(), "one.test");
    // Ticks the box during the address lookup, before the row's probe decision.
    server().on("/link?url=one", [&view](const fixture_request&) {
        view->set_ticked(control_id::seo_box, true);
        return fixture_response::redirect("http://one.test/");
    });

    run(*view);

    // The figures have no columns to go to: the row keeps the layout's seven cells.
    const auto list = view->list(list_id::baidu);
    // Still the seven short headings.
    EXPECT_EQ(list.headings, short_headings);
    const std::vector<std::vector<std::string>> rows = {
        {"1", "a", "one.test", "1", "2016-07-08", "one", "http://one.test/"}};
    EXPECT_EQ(list.rows, rows);
    const auto targets = targets_of(server().requests());
    // The domain lookup, the last of the probe's six, was made for the host even though its
    // figures are dropped.
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "/s?wd=domain:one.test"), 1);
}

// An empty keyword only reads the box, gives it focus and shows a message. No layout is set up and
// no control is disabled.
TEST_F(baidu_run_test, empty_keyword_asks_for_one_and_does_nothing_else)
{
    auto view = make_view("", true);
    run(*view);

    const std::vector<std::string> calls = {
        "text 编辑框_百度采集关键词",
        "focus 编辑框_百度采集关键词",
        "message " + CIKU_GBK("提示") + " " + CIKU_GBK("请输入关键词"),
    };
    EXPECT_EQ(view->calls(), calls);
    // No request reaches the server.
    EXPECT_EQ(server().request_count(), 0u);
}

// ---------------------------------------------------------------------------------------------
// The probe on its own.

class probe_test : public baidu_run_test
{
};

// `probe_site_info` works without a run: it takes a client, the hosts and a host text, and returns
// every figure at once.
TEST_F(probe_test, reads_the_twelve_figures_and_looks_up_the_bare_host_everywhere)
{
    probe_pages().serve(server(), "shop.test");

    // A client built without a guard token.
    web_client web;
    // "Shop.Test:81" is reduced to the bare lowercase host before any lookup, as the recorded
    // targets show.
    const site_info info = probe_site_info(web, hosts(), "Shop.Test:81");

    EXPECT_EQ(info.created, "2001-05-10");
    EXPECT_EQ(info.expires, "2015-05-10");
    EXPECT_EQ(info.pr, 3);
    EXPECT_EQ(info.br, 4);
    EXPECT_EQ(info.snapshot, "2015-03-04");
    EXPECT_EQ(info.backlinks, 56);
    EXPECT_EQ(info.traffic_min, 100);
    EXPECT_EQ(info.traffic_max, 200);
    // These pages carry no figure that gives a nonzero outbound or home-link count.
    EXPECT_EQ(info.outbound_links, 0);
    EXPECT_EQ(info.home_links, 0);
    EXPECT_EQ(info.indexed, 1234);
    EXPECT_EQ(info.reverse_links, 1024);
    EXPECT_EQ(targets_of(server().requests()), probe_targets("shop.test"));
}

// Four of the six lookups have no route, and the two Baidu pages lack their markers.
TEST_F(probe_test, missing_pages_and_markers_give_empty_texts_and_zeros)
{
    // Only the Baidu pages answer, without the markers; every lookup is still made.
    server().on("/s?wd=site:gone.test", fixture_response::ok(CIKU_GBK("没有找到结果")));
    // A page with no result-count marker gives an indexed count of 0.
    server().on("/s?wd=domain:gone.test", fixture_response::ok("<html></html>"));

    // Again a client without a guard token.
    web_client web;
    // The probe does not stop at the first lookup that fails.
    const site_info info = probe_site_info(web, hosts(), "gone.test");

    EXPECT_EQ(info.created, "");
    EXPECT_EQ(info.expires, "");
    EXPECT_EQ(info.snapshot, "");
    // All nine numeric figures fall back to 0.
    for (int32_t figure : {info.pr, info.br, info.backlinks, info.traffic_min, info.traffic_max,
                           info.outbound_links, info.home_links, info.indexed, info.reverse_links})
        EXPECT_EQ(figure, 0);
    EXPECT_EQ(targets_of(server().requests()), probe_targets("gone.test"));
}

// The PR badge here is uppercase, the traffic text carries extra characters, and the backlink key
// is capitalised.
TEST_F(probe_test, cuts_take_the_leading_number_and_markers_ignore_letter_case)
{
    probe_pages pages;
    // Uppercase tag and path still match: PR7 gives 7.
    pages.pr = "<IMG SRC=\"/PR/PR7.GIF\">";
    // The minimum takes the leading digits of " 12万", giving 12. The maximum stops at the comma of
    // "3,000", giving 3, unlike the result counts where "1,234" gives 1234.
    pages.br = CIKU_GBK("brs/2.gif innerHTML = \" 12万 ~ 3,000\";");
    // The key "Count" is matched regardless of case, and its negative value is kept as -5.
    pages.backlinks = "{\"Count\":-5,\"x\":1}";
    // The snapshot belongs to the entry whose address is the host followed by "/"; other
    // entries of the page do not count.
    pages.site = CIKU_GBK("<span>www.shop.test/x/&nbsp;2010-01-01&nbsp;</span>"
                          "<span>shop.test/&nbsp;2011-02-03&nbsp;</span>找到相关结果数12个");
    // Served under the bare host, since that is what the probe asks for.
    pages.serve(server(), "shop.test");

    web_client web;
    // Scheme, case and path are stripped from the host text, so the lookups go to shop.test.
    const site_info info = probe_site_info(web, hosts(), "http://SHOP.test/index.html");

    EXPECT_EQ(info.pr, 7);
    EXPECT_EQ(info.br, 2);
    EXPECT_EQ(info.traffic_min, 12);
    EXPECT_EQ(info.traffic_max, 3); // the figure stops at its separator
    EXPECT_EQ(info.backlinks, -5);
    EXPECT_EQ(info.snapshot, "2011-02-03");
    EXPECT_EQ(info.indexed, 12);
}

// A refusal by status, with a short page as sites send it.
fixture_response refused_with(int status)
{
    // A GBK page with the status replaced and the reason phrase set to "Refused".
    fixture_response response = fixture_response::ok(CIKU_GBK("<html>请稍后再试</html>"));
    response.status = status;
    response.reason = "Refused";
    return response;
}

// Each lookup that gives nothing says why, and the lookups after it are still made.
TEST_F(probe_test, lookups_that_give_nothing_say_why)
{
    // All six lookups are first served normally. Five of them are then overridden below, leaving
    // the BR lookup intact.
    probe_pages pages;
    pages.serve(server(), "shop.test");
    const auto targets = probe_targets("shop.test");
    // Whois: an error without a page. PR: refused by status. Backlinks: a page asking for a code.
    // Baidu "site:": sent to a verification host. Baidu "domain:": a page without the marker, which
    // is no refusal.
    fixture_response failed;
    // A default response given only a status, so it has no body. It is expected to be reported as
    // "HTTP 500, 0 bytes" with code `fetch_failed`.
    failed.status = 500;
    failed.reason = "Internal Server Error";
    server().on(targets[0], failed);
    // A refusing status is reported as blocked with just "HTTP 429".
    server().on(targets[1], refused_with(429));
    // A 200 page asking for a code still counts as a block.
    server().on(targets[3], fixture_response::ok(CIKU_GBK("<p>请输入验证码</p>")));
    // The redirect is followed to the verification path on the same port. The reason is reported
    // against the original lookup address.
    server().on(targets[4],
                fixture_response::redirect("http://verify.localhost:" +
                                           std::to_string(server().port()) + "/verify/check"));
    // The page the redirect leads to.
    server().on("/verify/check", fixture_response::ok(CIKU_GBK("<p>请完成验证</p>")));
    // A page without the count marker gives no reason at all, only a zero.
    server().on(targets[5], fixture_response::ok("<html></html>"));

    // Collects each reason the probe reports through the callback given as its fourth argument.
    std::vector<std::tuple<reason_code, std::string, std::string>> reasons;
    web_client web;
    const site_info info =
        probe_site_info(web, hosts(), "shop.test",
                        [&](reason_code code, const std::string& text, const std::string& address) {
                            reasons.emplace_back(code, text, address);
                        });

    const std::string base = "http://" + server().host();
    // Exactly four reasons: the whois, PR, backlink and "site:" lookups.
    ASSERT_EQ(reasons.size(), 4u);
    EXPECT_EQ(reasons[0], std::make_tuple(reason_code::fetch_failed,
                                          std::string("HTTP 500, 0 bytes"), base + targets[0]));
    EXPECT_EQ(reasons[1],
              std::make_tuple(reason_code::blocked, std::string("HTTP 429"), base + targets[1]));
    EXPECT_EQ(reasons[2], std::make_tuple(reason_code::blocked, std::string(CIKU_GBK("验证页面")),
                                          base + targets[3]));
    EXPECT_EQ(reasons[3], std::make_tuple(reason_code::blocked, std::string(CIKU_GBK("验证页面")),
                                          base + targets[4]));
    EXPECT_EQ(info.br, 4); // the lookup between the refusals still counts
    // The first five lookups, then the followed redirect, then the domain lookup, showing that
    // every lookup is still made after the failures.
    std::vector<std::string> expected(targets.begin(), targets.begin() + 5);
    expected.push_back("/verify/check");
    expected.push_back(targets[5]);
    EXPECT_EQ(targets_of(server().requests()), expected);
}

// ---------------------------------------------------------------------------------------------
// Refusals: the run ends at once with a message, keeping the rows listed so far.

struct refusal_case {
    // The test name suffix, also used to name the temporary home directory.
    const char* name;
    // Built when the test body runs, so the redirect case reads the server port at that point.
    std::function<fixture_response()> second_page;
    // Compared after the recorded GBK text is converted back to UTF-8.
    const char* why; // UTF-8
};

class baidu_refusal : public baidu_run_test, public ::testing::WithParamInterface<refusal_case>
{
protected:
    // Each case gets its own home directory, named by process id and case name. It is emptied
    // first so an earlier log cannot satisfy the check.
    void SetUp() override
    {
        baidu_run_test::SetUp();
        m_home = std::filesystem::temp_directory_path() /
                 ("ciku_baidu_refusal_" + std::to_string(::getpid()) + "_" +
                  std::string(GetParam().name));
        std::filesystem::remove_all(m_home);
        std::filesystem::create_directories(m_home);
    }
    // Removes the directory so later runs start empty.
    void TearDown() override { std::filesystem::remove_all(m_home); }

    std::string log_text() const
    {
        // Reads the whole reason log under the home directory as bytes.
        std::ifstream in(reason_log_file(m_home), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path m_home;
};

// Page 1 lists two rows, page 2 refuses, and page 3 would add a third row if it were ever
// requested.
TEST_P(baidu_refusal, ends_the_run_at_once_keeping_the_rows_so_far)
{
    server().on(search_target("%61", 1),
                fixture_response::ok(search_page({
                    result_block("1", link("one"), "one", "one.test/", "2016-07-08"),
                    result_block("2", link("two"), "two", "two.test/", "2016-07-09"),
                })));
    // The refusal comes on page 2, after page 1's two rows are listed.
    server().on(search_target("%61", 2), GetParam().second_page());
    server().on(search_target("%61", 3),
                fixture_response::ok(search_page(
                    {result_block("21", link("three"), "three", "three.test/", "2016-07-10")})));
    server().on("/link?url=one", fixture_response::redirect("http://one.test/1.htm"));
    server().on("/link?url=two", fixture_response::redirect("http://two.test/2.htm"));
    // The target of the redirect case.
    server().on("/verify/check",
                fixture_response::ok(CIKU_GBK("<html><title>请完成验证</title></html>")));

    // A short layout, so each row needs only its address lookup.
    auto view = make_view("a", false);
    web_client web(m_guard.token());
    // The fifth member gives the run the home directory whose reason log is read below.
    baidu_context context{*view, web, m_guard, hosts(), m_home};
    // Runs on the test thread, like `run`.
    collect_baidu(context);

    const std::vector<std::vector<std::string>> rows = {
        {"1", "a", "one.test", "1", "2016-07-08", "one", "http://one.test/1.htm"},
        {"2", "a", "two.test", "2", "2016-07-09", "two", "http://two.test/2.htm"},
    };
    // The two rows from page 1 stay in the list.
    EXPECT_EQ(view->list(list_id::baidu).rows, rows);
    ASSERT_EQ(view->messages().size(), 1u);
    // A single message naming the reason and the two rows collected so far.
    EXPECT_EQ(gbk_to_utf8(view->messages()[0].first),
              std::string("百度被拦截（") + GetParam().why + "），已停止采集；已采集2条。");
    EXPECT_EQ(gbk_to_utf8(view->messages()[0].second), "提示");
    // Exactly one reason, coded `blocked`.
    ASSERT_EQ(view->reasons().size(), 1u);
    EXPECT_EQ(view->reasons()[0].code, reason_code::blocked);
    EXPECT_EQ(gbk_to_utf8(view->reasons()[0].text), GetParam().why);
    // The reason is reported against page 2's address, not the verification host.
    EXPECT_EQ(view->reasons()[0].address, "http://" + server().host() + search_target("%61", 2));
    // No later page is asked for; the redirect to the verification host is followed only.
    for (const auto& target : targets_of(server().requests()))
        EXPECT_NE(target, search_target("%61", 3));
    // The last progress report marks the run as stopped with 2 rows.
    ASSERT_FALSE(view->progress().empty());
    EXPECT_EQ(view->progress().back().state, run_progress::phase::stopped);
    EXPECT_EQ(view->progress().back().rows, 2);
    // The controls come back as after a finished run.
    EXPECT_TRUE(view->enabled(control_id::baidu_keyword_box));
    EXPECT_TRUE(view->enabled(control_id::baidu_button));
    // The log is read after the run has returned.
    const std::string log = log_text();
    // The log line is tab-separated. It ends with the code, the source, a label, the keyword, the
    // address and the reason, and whatever comes before the first tab is not checked.
    EXPECT_NE(log.find("\tblocked\tbaidu\t百度\ta\thttp://" + server().host() +
                       search_target("%61", 2) + "\t" + GetParam().why + "\n"),
              std::string::npos)
        << log;
}

// Three refusing statuses, two verification pages and one redirect to a verification host, all
// expected to end the run the same way.
INSTANTIATE_TEST_SUITE_P(
    baidu, baidu_refusal,
    ::testing::Values(
        refusal_case{"http_403", [] { return refused_with(403); }, "HTTP 403"},
        refusal_case{"http_429", [] { return refused_with(429); }, "HTTP 429"},
        refusal_case{"http_503", [] { return refused_with(503); }, "HTTP 503"},
        refusal_case{"security_check_page",
                     [] {
                         return fixture_response::ok(
                             CIKU_GBK("<html><title>百度安全验证</title><p>网络不给力</p></html>"));
                     },
                     "验证页面"},
        refusal_case{"code_page",
                     [] {
                         return fixture_response::ok(
                             CIKU_GBK("<html><p>请输入验证码后继续访问</p></html>"));
                     },
                     "验证页面"},
        refusal_case{"redirect_to_a_verification_host",
                     [] {
                         // The lambda has no test object, so it takes the port from the shared
                         // fixture server.
                         return fixture_response::redirect(
                             "http://wappass.localhost:" +
                             std::to_string(testing::fixture_server::shared().port()) +
                             "/verify/check");
                     },
                     "验证页面"}),
    [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------------------------
// Runs started and stopped as the buttons do.

class baidu_runs_test : public baidu_run_test
{
protected:
    // The factory is called once per started run with that run's guard. It records a view under
    // the mutex and returns a `forwarding_view` onto it, so the test keeps the recorder through
    // its `shared_ptr`.
    baidu_runs make_runs(const std::string& keyword, bool seo)
    {
        // `keyword` and `seo` are captured by value, so each run's view starts with the same text
        // and tick.
        return baidu_runs(hosts(), [this, keyword, seo](run_guard& guard) {
            auto view = std::make_shared<recording_view>(&guard);
            view->set_text(control_id::baidu_keyword_box, keyword);
            view->set_ticked(control_id::seo_box, seo);
            // `view()` reads the same list from the test thread.
            std::lock_guard lock(m_views_mutex);
            m_views.push_back(view);
            return std::make_unique<forwarding_view>(*view);
        });
    }

    // Views are indexed by start order. The result is `nullptr` when no view was made for that
    // start.
    std::shared_ptr<recording_view> view(size_t run)
    {
        // Guards the read against a run adding its view.
        std::lock_guard lock(m_views_mutex);
        return run < m_views.size() ? m_views[run] : nullptr;
    }

    // Guards `m_views`.
    std::mutex m_views_mutex;
    std::vector<std::shared_ptr<recording_view>> m_views;
};

// The second address lookup hangs, so the stop lands while the run is waiting inside it.
TEST_F(baidu_runs_test, stop_mid_run_ends_it_and_adds_no_row_after)
{
    server().on(search_target("%61", 1),
                fixture_response::ok(search_page({
                    result_block("1", link("one"), "one", "one.test/", "2016-07-08"),
                    result_block("2", link("two"), "two", "two.test/", "2016-07-09"),
                    result_block("3", link("three"), "three", "three.test/", "2016-07-10"),
                })));
    // The first row gets its address and is listed before the hang.
    server().on("/link?url=one", fixture_response::redirect("http://one.test/"));
    // The second row's address lookup never answers.
    server().on("/link?url=two", hanging());

    auto runs = make_runs("a", false);
    // `stop_baidu_run` returns false when no run is going, and true when it stops one.
    EXPECT_FALSE(runs.stop_baidu_run()); // no run yet: the caller changes nothing
    ASSERT_TRUE(runs.start_baidu_run());
    // Three requests means the search page, the first address, and the hanging second address.
    ASSERT_TRUE(server().wait_for_requests(3)); // waiting for the second row's address
    EXPECT_TRUE(runs.stop_baidu_run());
    // `wait_for` reports whether the run ended within the timeout.
    ASSERT_TRUE(runs.wait_for(std::chrono::seconds(10)));

    // The view of the first and only run.
    const auto v = view(0);
    ASSERT_TRUE(v);
    const auto list = v->list(list_id::baidu);
    ASSERT_EQ(list.rows.size(), 1u);
    // The seventh cell is the real address.
    EXPECT_EQ(list.rows[0][6], "http://one.test/");
    // Nothing after the stop: no further request, no refit, the controls left to the caller.
    EXPECT_EQ(server().request_count(), 3u);
    const auto calls = v->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "fit 超级列表框_百度快照"), 0);
    // After a stop the controls stay disabled, unlike after a finished or refused run.
    EXPECT_FALSE(v->enabled(control_id::baidu_button));
    EXPECT_FALSE(v->enabled(control_id::baidu_keyword_box));
}

// The BR lookup hangs, so the stop arrives after the whois and PR lookups.
TEST_F(baidu_runs_test, stop_inside_the_probe_skips_its_remaining_lookups)
{
    server().on(search_target("%61", 1),
                fixture_response::ok(search_page({
                    result_block("1", link("one"), "one", "one.test/", "2016-07-08"),
                })));
    // All six lookups are served except the one overridden below.
    probe_pages().serve(server(), "one.test");
    // Index 2 is the BR lookup.
    server().on(probe_targets("one.test")[2], hanging());

    auto runs = make_runs("a", true);
    ASSERT_TRUE(runs.start_baidu_run());
    // The fifth request is the hanging BR lookup.
    ASSERT_TRUE(server().wait_for_requests(5)); // search, address, whois, PR, weight
    // Stops the run while the probe waits on the BR lookup.
    runs.stop_baidu_run();
    ASSERT_TRUE(runs.wait_for(std::chrono::seconds(10)));

    // The last three lookups are never made.
    EXPECT_EQ(server().request_count(), 5u);
    // The row is not added, because it would only be added after its probe.
    EXPECT_TRUE(view(0)->list(list_id::baidu).rows.empty());
}

// A start is refused while a run is working, and accepted again once it has stopped.
TEST_F(baidu_runs_test, second_start_while_working_is_refused)
{
    // The first run waits forever on page 1.
    server().on(search_target("%61", 1), hanging());

    auto runs = make_runs("a", false);
    ASSERT_TRUE(runs.start_baidu_run());
    ASSERT_TRUE(server().wait_for_requests(1));
    // The refusal leaves the first run going.
    EXPECT_FALSE(runs.start_baidu_run());
    EXPECT_TRUE(runs.running());

    // After the stop a new run may start; the stopped one leaves its list alone.
    runs.stop_baidu_run();
    ASSERT_TRUE(runs.wait_for(std::chrono::seconds(10)));
    // Re-routed so that the second run finds nothing and ends by itself.
    server().on(search_target("%61", 1), fixture_response::ok(search_page({})));
    // The start succeeds once the first run has ended.
    ASSERT_TRUE(runs.start_baidu_run());
    ASSERT_TRUE(runs.wait_for(std::chrono::seconds(10)));
    // The second start made a view. The refused start made none, so there is no third.
    ASSERT_TRUE(view(1));
    EXPECT_FALSE(view(2));
    // The run that finished by itself re-enables its button.
    EXPECT_TRUE(view(1)->enabled(control_id::baidu_button));
    // One search for the first run, seven for the second.
    EXPECT_EQ(server().request_count(), 8u);
}

// A rank-word run can start and finish while a Baidu run is working.
TEST_F(baidu_runs_test, overlaps_a_rank_word_run)
{
    // Keeps the Baidu run busy for the whole test.
    server().on(search_target("%61", 1), hanging());
    auto runs = make_runs("a", false);
    ASSERT_TRUE(runs.start_baidu_run());
    ASSERT_TRUE(server().wait_for_requests(1));

    // A rank-word run with an empty domain box starts, asks for a domain and ends meanwhile.
    domain_list domains;
    std::shared_ptr<recording_view> rank_view;
    rank_word_runs::setup setup;
    setup.domains = &domains;
    setup.hosts = hosts();
    // The factory stores the rank-word run's recorder so it can be checked after the run.
    rank_word_runs rank_runs(setup, [&rank_view](run_guard& guard) {
        rank_view = std::make_shared<recording_view>(&guard);
        return std::make_unique<forwarding_view>(*rank_view);
    });
    // An empty domain text makes the rank-word run show a message and end.
    ASSERT_TRUE(rank_runs.start_rank_word_run(rank_word_site::site_a, false, ""));
    ASSERT_TRUE(rank_runs.wait_for(std::chrono::seconds(10)));
    ASSERT_TRUE(rank_view);
    // Exactly one message, for the missing domain.
    EXPECT_EQ(rank_view->messages().size(), 1u);

    // The Baidu run is unaffected and still waiting.
    EXPECT_TRUE(runs.running());
    // Stopped so the test can end.
    runs.stop_baidu_run();
    ASSERT_TRUE(runs.wait_for(std::chrono::seconds(10)));
}

// ---------------------------------------------------------------------------------------------
// The text helpers.

TEST(clean_title, removes_the_tags_in_order_with_case_respected)
{
    // Removes `<em>`, `</em>`, `</a>`, the unsafe-icon `<span>` and `</span>` in a fixed order.
    // Matching is case-sensitive, so `<EM>` stays. With `<</em>/a>`, removing `</em>` leaves
    // `</a>`, which is then removed too, giving "". With the other span class only `</span>` is
    // removed.
    const std::pair<std::string, std::string> cases[] = {
        {CIKU_GBK("<em>SEO</em>工具"), CIKU_GBK("SEO工具")},
        {"<span class=\"icon-unsafe-icon\">x</span>y</a>", "xy"},
        {"<EM>a</EM>", "<EM>a</EM>"},
        // </em> goes before </a>: removing </a> can form a </em> that then stays.
        {"</</a>em>", "</em>"},
        {"<</em>/a>", ""},
        {"<span class=\"other\">z</span>", "<span class=\"other\">z"},
    };
    // The failure output names the markup that gave the wrong title.
    for (const auto& [markup, title] : cases)
        EXPECT_EQ(clean_title(markup), title) << markup;
}

} // namespace
} // namespace ciku
