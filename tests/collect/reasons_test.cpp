// Why a rank-word run got fewer rows than expected: each reason code through a whole run
// against the fixture server, each form of refusal, and the run's reported progress.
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
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Builds site B's count target for a domain; the fixture server answers only the exact string, so
// the query must read as the collector sends it.
std::string count_target_b(const std::string& domain)
{
    return "/baidusort.aspx?host=" + domain + "&sortType=0";
}
// Result-page target for page p of a domain, counted from 1 as serve_site_b registers pages 1 to
// 3.
std::string page_target_b(const std::string& domain, int p)
{
    return "/baidusort.aspx?host=" + domain + "&st=0&c=&sortType=0&page=" + std::to_string(p);
}
// Serves a body as a 200 answer labelled GBK, so the collector decodes it as GBK.
fixture_response gbk_page(std::string body)
{
    return fixture_response::ok(std::move(body), "text/html; charset=gbk");
}
// A site B row whose keyword, link and title carry n, so rows from different pages can be told
// apart; its link /link/n is what serve_link resolves.
site_row row_b(int n)
{
    return {"kw" + std::to_string(n), "1", "10", "", "", "5", "/link/" + std::to_string(n),
            "t" + std::to_string(n)};
}

class reasons_run : public collect_test
{
protected:
    // Names each recorded reason in the order reported, so a test can compare against a list such
    // as ElementsAre("blocked").
    std::vector<std::string> codes() const
    {
        std::vector<std::string> out;
        for (const auto& r : view.reasons())
            out.push_back(reason_name(r.code));
        return out;
    }
    // Reads the whole reason log under the test home as raw bytes; if the file is absent the
    // stream yields nothing and the HasSubstr checks fail instead of crashing.
    std::string log_text() const
    {
        std::ifstream in(reason_log_file(home()), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Site B for typed.com: 60 records (three pages), two rows on each of the first two pages;
    // the third page answers as the case says. A second domain follows.
    void serve_site_b(const fixture_response& third_page)
    {
        // The queue reads typed.com, second.com, typed.com; a refusal on typed.com must end the
        // run before second.com is ever requested.
        domains.append("typed.com");
        domains.append("second.com");
        domains.append("typed.com");
        // 60 records give three result pages, at 20 records a page as the progress test's 21
        // records giving two pages also shows.
        server().on(count_target_b("typed.com"), gbk_page(site_b_count_page("60")));
        server().on(page_target_b("typed.com", 1),
                    gbk_page(site_b_result_page({row_b(1), row_b(2)})));
        server().on(page_target_b("typed.com", 2),
                    gbk_page(site_b_result_page({row_b(3), row_b(4)}, 3)));
        // Page 3 is the page under test; what it answers decides the refusal.
        server().on(page_target_b("typed.com", 3), third_page);
        // Each of the four rows resolves to its own real page, so all four rows from pages 1 and 2
        // are complete before page 3 is asked for.
        for (int n = 1; n <= 4; ++n)
            serve_link("/link/" + std::to_string(n), "/real/" + std::to_string(n) + ".html");
    }
};

// One refusal form: the test name, a maker of page 3's answer, and the reason text expected both
// in the message and in the recorded reason.
struct refusal_case {
    const char* name;
    // A maker rather than a value, so the redirect case reads the shared server's port when the
    // test runs, not when the cases are built.
    std::function<fixture_response()> third_page;
    const char* why; // UTF-8
};

// A refusal by status alone: the reason expected is just "HTTP <status>", whatever the GBK body
// says.
fixture_response status_page(int status)
{
    fixture_response r = fixture_response::ok(gbk("<html>请稍后再试</html>"));
    r.status = status;
    r.reason = "Refused";
    return r;
}

class refusal_form : public reasons_run, public ::testing::WithParamInterface<refusal_case>
{
};

// The run ends at once with the message, keeps the rows of the two pages before, asks for
// no later page or domain, and ends like a finished run; the log holds the reason.
TEST_P(refusal_form, ends_the_run_at_once_keeping_the_rows_so_far)
{
    // The case's answer is made here, at test time, once the shared server is up.
    serve_site_b(GetParam().third_page());
    // Where the redirect case lands: a GBK page whose title is a verification title.
    server().on("/verify/check", gbk_page(gbk("<html><title>请完成验证</title></html>")));

    run(collect_site_b);

    // Four rows, two from each of pages 1 and 2; page 3 adds none.
    EXPECT_EQ(list_rows().size(), 4u);
    EXPECT_EQ(library_rows().size(), 4u);
    ASSERT_EQ(view.messages().size(), 1u);
    // The message gives the reason in brackets and the count so far (4); both texts are GBK and
    // decoded to UTF-8 for comparison.
    EXPECT_EQ(gbk_to_utf8(view.messages()[0].first),
              std::string("站长工具被拦截（") + GetParam().why + "），已停止采集；已采集4条。");
    EXPECT_EQ(gbk_to_utf8(view.messages()[0].second), "提示");
    EXPECT_THAT(codes(), ElementsAre("blocked"));
    EXPECT_EQ(gbk_to_utf8(view.reasons()[0].text), GetParam().why);
    // No target may mention second.com, proving nothing after typed.com was asked for.
    for (const auto& target : targets())
        EXPECT_THAT(target, ::testing::Not(HasSubstr("second.com"))) << "no later domain";
    // The queue is emptied as at a normal end, dropping both second.com and the trailing
    // typed.com.
    EXPECT_THAT(domains.snapshot(), IsEmpty());
    EXPECT_TRUE(view.enabled(control_id::collect_button));
    // Log fields are tab-separated: code, step, site label, domain, then more fields.
    EXPECT_THAT(log_text(), HasSubstr(std::string("\tblocked\trank-words\t站长工具\ttyped.com\t")));
    // Guards the back() calls below against an empty progress list.
    ASSERT_FALSE(view.progress().empty());
    EXPECT_EQ(view.progress().back().state, run_progress::phase::stopped);
    EXPECT_EQ(view.progress().back().rows, 4);
}

INSTANTIATE_TEST_SUITE_P(
    site_b, refusal_form,
    ::testing::Values(refusal_case{"http_403", [] { return status_page(403); }, "HTTP 403"},
                      refusal_case{"http_429", [] { return status_page(429); }, "HTTP 429"},
                      refusal_case{"http_503", [] { return status_page(503); }, "HTTP 503"},
                      refusal_case{"verification_page",
                                   [] {
                                       // A 200 answer whose content alone marks it as a
                                       // verification page.
                                       return gbk_page(gbk("<html><title>百度安全验证</title>"
                                                           "<p>请输入验证码</p></html>"));
                                   },
                                   "验证页面"},
                      refusal_case{"redirect_to_a_verification_host",
                                   [] {
                                       // A redirect to another host name on the same port, leading
                                       // to the /verify/check page served above; it gives the same
                                       // reason text as the page case.
                                       return fixture_response::redirect(
                                           "http://verify.localhost:" +
                                           std::to_string(fixture_server::shared().port()) +
                                           "/verify/check");
                                   },
                                   "验证页面"}),
    [](const auto& row) { return std::string(row.param.name); });

// A refusal page that does list rows is a result page, whatever words it contains.
TEST_F(reasons_run, a_result_page_that_mentions_verification_is_no_refusal)
{
    // The row's title contains verification words, yet the page lists a row, so it stays a result
    // page.
    site_row r = row_b(1);
    r.title = "验证码识别";
    domains.append("typed.com");
    server().on(count_target_b("typed.com"), gbk_page(site_b_count_page("1")));
    server().on(page_target_b("typed.com", 1), gbk_page(site_b_result_page({r})));
    serve_link("/link/1", "/real/1.html");
    run(collect_site_b);
    EXPECT_EQ(list_rows().size(), 1u);
    EXPECT_THAT(view.messages(), IsEmpty());
    EXPECT_THAT(codes(), IsEmpty());
}

// A well-formed page of some size whose rows no longer match: no_rows, and the run goes on.
TEST_F(reasons_run, a_changed_layout_is_no_rows)
{
    // 3000 spaces pad the page to a size where an empty match counts as a changed layout; the
    // new-row markup matches no row pattern.
    const std::string changed = gbk("<html><body><table>" + std::string(3000, ' ') +
                                    "<tr class=\"new-row\"><td>kw</td></tr></table></body></html>");
    domains.append("typed.com");
    server().on(count_target_b("typed.com"), gbk_page(site_b_count_page("20")));
    server().on(page_target_b("typed.com", 1), gbk_page(changed));
    run(collect_site_b);
    EXPECT_THAT(list_rows(), IsEmpty());
    EXPECT_THAT(codes(), ElementsAre("no_rows"));
    // The reason records the full address of the page that yielded nothing: http, the server host,
    // then the page target.
    EXPECT_EQ(view.reasons()[0].address,
              "http://" + server().host() + page_target_b("typed.com", 1));
    EXPECT_THAT(view.messages(), IsEmpty());
    EXPECT_THAT(log_text(), HasSubstr("\tno_rows\t"));
    // no_rows does not end the run early: it finishes as done, not stopped.
    EXPECT_EQ(view.progress().back().state, run_progress::phase::done);
}

// A small empty page is an empty result, not a changed layout.
TEST_F(reasons_run, a_small_page_without_rows_gives_no_reason)
{
    domains.append("typed.com");
    server().on(count_target_b("typed.com"), gbk_page(site_b_count_page("20")));
    // The site's own empty result page is small, so no rows there is an empty result.
    server().on(page_target_b("typed.com", 1), gbk_page(site_b_result_page({})));
    run(collect_site_b);
    EXPECT_THAT(codes(), IsEmpty());
}

TEST_F(reasons_run, a_failed_fetch_gives_the_status_and_byte_count)
{
    fixture_response failed = fixture_response::ok("oops!");
    failed.status = 500;
    failed.reason = "Server Error";
    domains.append("typed.com");
    server().on(count_target_b("typed.com"), gbk_page(site_b_count_page("20")));
    server().on(page_target_b("typed.com", 1), failed);
    run(collect_site_b);
    // A 500 answer is a page for the site's run (its body is matched); only an empty one is
    // a failed fetch.
    EXPECT_THAT(codes(), IsEmpty());

    // The same 500 with an empty body is what counts as a failed fetch.
    failed.body.clear();
    server().on(page_target_b("typed.com", 1), failed);
    // The first run emptied the queue, so the domain is queued again for the second run.
    domains.append("typed.com");
    run(collect_site_b);
    ASSERT_THAT(codes(), ElementsAre("fetch_failed"));
    // The reason text gives the status and the body's byte count, here 500 and 0.
    EXPECT_EQ(view.reasons()[0].text, "HTTP 500, 0 bytes");
}

TEST_F(reasons_run, a_cut_connection_gives_curls_error_text)
{
    fixture_response cut = fixture_response::ok(std::string(5000, 'x'));
    // The server drops the connection part way through the 5000-byte body.
    cut.cut_after = 10;
    domains.append("typed.com");
    // The cut hits the count page itself, so the failure comes before any result page.
    server().on(count_target_b("typed.com"), cut);
    run(collect_site_b);
    ASSERT_THAT(codes(), ElementsAre("fetch_failed"));
    // The text comes from the transfer library, not from an HTTP status, so it has no "HTTP" in it
    // yet is never empty.
    EXPECT_THAT(view.reasons()[0].text, ::testing::Not(HasSubstr("HTTP")));
    EXPECT_FALSE(view.reasons()[0].text.empty());
}

TEST_F(reasons_run, a_refused_statement_gives_the_databases_message)
{
    // With the table gone every insert fails while fetching and listing go on.
    ASSERT_TRUE(library.run_sql("drop table ciku"));
    domains.append("typed.com");
    server().on(count_target_b("typed.com"), gbk_page(site_b_count_page("1")));
    server().on(page_target_b("typed.com", 1), gbk_page(site_b_result_page({row_b(1)})));
    serve_link("/link/1", "/real/1.html");
    run(collect_site_b);
    EXPECT_EQ(list_rows().size(), 1u) << "the row is listed all the same";
    ASSERT_THAT(codes(), ElementsAre("store_failed"));
    // The reason carries the database's own error text.
    EXPECT_THAT(view.reasons()[0].text, HasSubstr("no such table"));
    EXPECT_THAT(log_text(), HasSubstr("\tstore_failed\t"));
}

TEST_F(reasons_run, an_article_that_cannot_be_fetched_says_why)
{
    make_article_folder();
    view.set_ticked(control_id::articles_box, true);
    site_row r{"kw", "1", "10", "2", "3", "5", "/link/1", "title"};
    domains.append("typed.com");
    server().on("/baidu/typed.com/1/position/", site_a_response(site_a_page("1", {r})));
    // No handler serves /missing/article.html, so the article fetch gets the fixture server's
    // not-found answer, 404 with 9 bytes, as expected below.
    serve_link("/link/1", "/missing/article.html");
    run(collect_site_a);
    EXPECT_EQ(list_rows().size(), 1u);
    // The row itself is listed; only its article fails.
    EXPECT_THAT(codes(), ElementsAre("article_failed"));
    EXPECT_EQ(view.reasons()[0].text, "HTTP 404, 9 bytes");
}

// The state the run reports: domain i/n, page p/P, the pause with its length, the rows.
TEST_F(reasons_run, progress_reports_domain_page_pause_and_rows)
{
    // A 4-second pause, shown as the wait in the progress text.
    pace.set_seconds(4);
    domains.append("typed.com");
    // 21 records give two result pages.
    server().on(count_target_b("typed.com"), gbk_page(site_b_count_page("21")));
    server().on(page_target_b("typed.com", 1), gbk_page(site_b_result_page({row_b(1)})));
    server().on(page_target_b("typed.com", 2), gbk_page(site_b_result_page({row_b(2)}, 2)));
    serve_link("/link/1", "/real/1.html");
    serve_link("/link/2", "/real/2.html");
    run(collect_site_b);

    // Keeps each text only when it differs from the one before, since the run may report the same
    // state several times.
    std::vector<std::string> texts;
    for (const auto& p : view.progress()) {
        const std::string text = gbk_to_utf8(progress_text(p));
        if (texts.empty() || texts.back() != text)
            texts.push_back(text);
    }
    // Sequence: domain only, then page p before its rows, the count raised, a wait after every
    // page including the last, and finally the total with the count of reasons.
    EXPECT_THAT(texts,
                ElementsAre("域名 1/1  已采集 0 条", "域名 1/1  第 1/2 页  已采集 0 条",
                            "域名 1/1  第 1/2 页  已采集 1 条",
                            "域名 1/1  第 1/2 页  已采集 1 条  等待 4 秒",
                            "域名 1/1  第 1/2 页  已采集 1 条", "域名 1/1  第 2/2 页  已采集 1 条",
                            "域名 1/1  第 2/2 页  已采集 2 条",
                            "域名 1/1  第 2/2 页  已采集 2 条  等待 4 秒",
                            "域名 1/1  第 2/2 页  已采集 2 条", "完成：2 条，原因 0 条"));
}

} // namespace
} // namespace ciku::testing
