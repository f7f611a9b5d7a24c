// A stop in the middle of each phase of each collector: the run ends, and from the stop on it
// appends no row, sets no label, shows nothing, writes no file, runs no statement, fetches
// nothing more and leaves domain_list and the controls to the stop.
//
// The view here does not honour the guard, so anything the collector itself still tries after
// the stop shows up in its calls.
#include <gmock/gmock.h>

#include <future>

#include "collect/rank_word_steps.h"
#include "tests/collect/collect_harness.h"

namespace ciku::testing
{
namespace
{

// Runs each collector against a fixture server and stops it at a chosen point: on the first
// request to one route, on the first message box, or during the first pacing delay. stop_now
// records the view's call count, the library rows, the .txt files under home and the server's
// request count, then requests the stop. Once the run has ended, each later view call must be a
// text or ticked call, and each other count must equal its record. Each case names a collector,
// its routes and its trigger, so every phase of every site gets its own test.
enum class trigger { request, message, pause };

struct stop_case {
    const char* name;
    // One of collect_site_a, collect_site_b or collect_site_c, started through run.
    void (*collector)(run_context&);
    // Registers the routes; the route for hang_target is replaced by one that stops the run.
    std::function<void(fixture_server&)> routes;
    // The source of the stop; hang_target is read only for trigger::request.
    trigger when;
    std::string hang_target; // for trigger::request: its first request stops the run
};

struct state {
    // calls counts loose's recorded calls, statements the library's rows, files the .txt files
    // under home, and requests the requests the server has seen.
    size_t calls = 0;
    size_t statements = 0;
    size_t files = 0;
    size_t requests = 0;
};

class stop_test : public collect_test, public ::testing::WithParamInterface<stop_case>
{
protected:
    // Counts regular files with a .txt extension anywhere under home; each entry adds 1 or 0
    // through the bool.
    size_t file_count()
    {
        size_t n = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home()))
            n += entry.is_regular_file() && entry.path().extension() == ".txt";
        return n;
    }

    // Records where the run stood, then stops it.
    void stop_now()
    {
        // stop_now can be reached from a route handler, from a message callback or from the test
        // thread; the mutex and m_stopped let only the first call record and stop.
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return;
        m_stopped = true;
        // An exception while counting is kept in m_error and asserted on by the test, and the stop
        // is still requested.
        try {
            m_at_stop = state{loose.calls().size(), library_rows().size(), file_count(),
                              server().request_count()};
        } catch (const std::exception& e) {
            m_error = e.what();
        }
        // Requested only after the counts are taken, so nothing the run does after the stop can
        // fall inside them.
        guard.request_stop();
    }

    // Given no guard, so calls the collector makes after the stop are still recorded.
    recording_view loose{nullptr};
    std::mutex m_mutex;
    bool m_stopped = false;
    // Filled by stop_now alone; if the run ends first it keeps its defaults, and the m_stopped
    // assertion reports that.
    state m_at_stop;
    std::string m_error;
};

TEST_P(stop_test, nothing_happens_after_the_stop)
{
    const stop_case& c = GetParam();
    make_article_folder();
    // typed.com in the box and one.com ahead of it in the queue make the run go on to a second
    // domain; store and articles are ticked, so statements and article files are both reached.
    loose.set_text(control_id::domain_box, "typed.com");
    loose.set_ticked(control_id::store_box, true);
    loose.set_ticked(control_id::articles_box, true);
    domains.append("one.com");
    domains.append("typed.com");
    // The routes are registered first, so the handler set next replaces the normal route for
    // hang_target.
    c.routes(server());
    if (c.when == trigger::request) {
        server().on(c.hang_target, [this](const fixture_request&) {
            stop_now();
            fixture_response response;
            // The hanging response keeps that fetch open, so only the stop can end it.
            response.hang = true;
            return response;
        });
    }
    if (c.when == trigger::message)
        loose.on_message([this](const std::string&, const std::string&) { stop_now(); });
    // Pacing waits for real only in the pause case, where the test thread stops the run during its
    // first delay.
    pace.set_real_wait(c.when == trigger::pause);

    // The run goes on its own thread, so the test thread can stop it in the pause case and bound
    // how long it takes.
    auto finished = std::async(std::launch::async, [&] { run(c.collector, &loose); });
    if (c.when == trigger::pause) {
        // Blocks until the run has entered one delay; if it never does, the test fails before any
        // stop.
        ASSERT_TRUE(pace.wait_for_delays(1));
        stop_now();
    }
    // Twenty seconds bounds a run that the stop failed to end.
    const bool ended = finished.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended)
        server().reset(); // let the run go, so that the test can end
    ASSERT_TRUE(ended);
    ASSERT_TRUE(m_stopped) << "the run ended before reaching the phase";
    ASSERT_EQ(m_error, "");

    const auto calls = loose.calls();
    // From the recorded count on, only calls starting with "text " or "ticked " may appear; any
    // other call made after the stop fails here.
    for (size_t i = m_at_stop.calls; i < calls.size(); ++i)
        EXPECT_TRUE(calls[i].starts_with("text ") || calls[i].starts_with("ticked "))
            << "after the stop: " << calls[i];
    EXPECT_EQ(library_rows().size(), m_at_stop.statements);
    EXPECT_EQ(file_count(), m_at_stop.files);
    EXPECT_EQ(server().request_count(), m_at_stop.requests);
    // Neither queued domain was removed by the stopped run.
    EXPECT_THAT(domains.snapshot(), ::testing::ElementsAre("one.com", "typed.com"));
}

// The two rows share every figure; only keyword, link and title differ, and each link has its own
// route.
const site_row row_1{"甲", "1", "2", "3", "4", "5", "/link/1", "一"};
const site_row row_2{"乙", "1", "2", "3", "4", "5", "/link/2", "二"};

// notice is put in front of one.com's first page, which is how the refusal text reaches the
// message-box case.
void site_a_routes(fixture_server& s, const std::string& notice = {})
{
    // one.com has two pages, the first (also its count page) with two rows; each link leads
    // to an article.
    s.on("/baidu/one.com/1/position/", site_a_response(notice + site_a_page("30", {row_1, row_2})));
    s.on("/baidu/one.com/2/position/", site_a_response(site_a_page("30", {row_1})));
    // Only page 1 is served for typed.com.
    s.on("/baidu/typed.com/1/position/", site_a_response(site_a_page("2", {row_1, row_2})));
    s.on("/link/1", fixture_response::redirect(fixture_server::shared().url("/article/1.html")));
    s.on("/link/2", fixture_response::redirect(fixture_server::shared().url("/article/2.html")));
    s.on_prefix("/article/", fixture_response::ok(article_page(
                                 "这一段文字足够长，包含了三十多个汉字，用来让文章提取找到正文内容"
                                 "并且写入文件。")));
}

// error goes into one.com's count page, which is how the rate-limit text reaches its message-box
// case.
void site_b_routes(fixture_server& s, const std::string& error = {})
{
    s.on("/baidusort.aspx?host=one.com&sortType=0",
         fixture_response::ok(site_b_count_page("30", error)));
    s.on("/baidusort.aspx?host=typed.com&sortType=0",
         fixture_response::ok(site_b_count_page("30")));
    // Result routes match by prefix, so every page number of the query is served the same two
    // rows.
    s.on_prefix("/baidusort.aspx?host=one.com&st=0",
                fixture_response::ok(site_b_result_page({row_1, row_2})));
    s.on_prefix("/baidusort.aspx?host=typed.com&st=0",
                fixture_response::ok(site_b_result_page({row_1, row_2})));
    // Site B gets no article routes; every link redirects to /real.html.
    s.on_prefix("/link/", fixture_response::redirect(fixture_server::shared().url("/real.html")));
}

void site_c_routes(fixture_server& s, const std::string& notice = {})
{
    // notice reaches only one.com's first page.
    s.on("/baidu/one.com/1/1/", fixture_response::ok(site_c_page("30", {row_1, row_2}, 1, notice)));
    s.on("/baidu/one.com/1/2/", fixture_response::ok(site_c_page("30", {row_1})));
    s.on_prefix("/baidu/typed.com/", fixture_response::ok(site_c_page("30", {row_1})));
    s.on("/link/1", fixture_response::redirect(fixture_server::shared().url("/article/1.html")));
    s.on("/link/2", fixture_response::redirect(fixture_server::shared().url("/article/2.html")));
    s.on_prefix("/article/", fixture_response::ok(article_page(
                                 "这一段文字足够长，包含了三十多个汉字，用来让文章提取找到正文内容"
                                 "并且写入文件。")));
}

// Put in front of site A's first page for the a_message_box case.
const std::string refusal = "您所在IP今天已经提交";

// For site B the hang target is the full query of page 2, while the normal result routes match by
// prefix. c_article_fetch stops on the first article, where a_article_fetch stops on the second.
INSTANTIATE_TEST_SUITE_P(
    phases, stop_test,
    ::testing::Values(
        stop_case{"a_count_fetch", collect_site_a, [](auto& s) { site_a_routes(s); },
                  trigger::request, "/baidu/one.com/1/position/"},
        stop_case{"a_result_fetch", collect_site_a, [](auto& s) { site_a_routes(s); },
                  trigger::request, "/baidu/one.com/2/position/"},
        stop_case{"a_redirect_lookup", collect_site_a, [](auto& s) { site_a_routes(s); },
                  trigger::request, "/link/2"},
        stop_case{"a_article_fetch", collect_site_a, [](auto& s) { site_a_routes(s); },
                  trigger::request, "/article/2.html"},
        stop_case{"a_message_box", collect_site_a, [](auto& s) { site_a_routes(s, refusal); },
                  trigger::message, ""},
        stop_case{"a_second_domain", collect_site_a, [](auto& s) { site_a_routes(s); },
                  trigger::request, "/baidu/typed.com/1/position/"},
        stop_case{"b_count_fetch", collect_site_b, [](auto& s) { site_b_routes(s); },
                  trigger::request, "/baidusort.aspx?host=one.com&sortType=0"},
        stop_case{"b_result_fetch", collect_site_b, [](auto& s) { site_b_routes(s); },
                  trigger::request, "/baidusort.aspx?host=one.com&st=0&c=&sortType=0&page=2"},
        stop_case{"b_redirect_lookup", collect_site_b, [](auto& s) { site_b_routes(s); },
                  trigger::request, "/link/2"},
        stop_case{"b_rate_limit_message", collect_site_b,
                  [](auto& s) { site_b_routes(s, "访问过于频繁"); }, trigger::message, ""},
        stop_case{"b_pause", collect_site_b, [](auto& s) { site_b_routes(s); }, trigger::pause, ""},
        stop_case{"c_count_fetch", collect_site_c, [](auto& s) { site_c_routes(s); },
                  trigger::request, "/baidu/one.com/1/1/"},
        stop_case{"c_result_fetch", collect_site_c, [](auto& s) { site_c_routes(s); },
                  trigger::request, "/baidu/one.com/1/2/"},
        stop_case{"c_redirect_lookup", collect_site_c, [](auto& s) { site_c_routes(s); },
                  trigger::request, "/link/2"},
        stop_case{"c_article_fetch", collect_site_c, [](auto& s) { site_c_routes(s); },
                  trigger::request, "/article/1.html"},
        stop_case{"c_page_limit_message", collect_site_c,
                  [](auto& s) { site_c_routes(s, "只能查10页"); }, trigger::message, ""},
        stop_case{"c_pause", collect_site_c, [](auto& s) { site_c_routes(s); }, trigger::pause,
                  ""}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace ciku::testing
