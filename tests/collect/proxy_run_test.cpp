// Runs through real proxies, as the window and ciku-cli start them: a rank-word run and a
// Baidu run fetch every page through an HTTP proxy (tinyproxy) and a SOCKS5 proxy
// (microsocks); a proxy list gives each domain, and each keyword, the next proxy; with the
// proxy gone nothing reaches the server direct and every failure names the proxy (never its
// password, in the view or in ciku.log); a site's cookies.txt goes out with that site's
// requests, and one that cannot be read is a reason and a message.
//
// A suite of its own: the cookies it loads stay in the process-wide store.
#include <gmock/gmock.h>

#include <fstream>
#include <future>
#include <sstream>

#include "cli/cli_view.h"
#include "mining/baidu_run.h"
#include "tests/collect/collect_harness.h"
#include "tests/support/proxy_process.h"

namespace ciku::testing
{
namespace
{

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Optional;

using cli::forwarding_view;

class proxy_run_test : public collect_test
{
protected:
    // Runs one rank-word run of site A for the typed domain (and the queued ones) through the
    // plan, and waits for its end.
    void run_site_a(std::shared_ptr<network_plan> plan)
    {
        rank_word_runs::setup s;
        s.library = &library;
        s.domains = &domains;
        s.home = home();
        s.hosts = hosts;
        s.make_pacer = [] { return std::make_unique<recording_pacer>(); };
        s.network = std::move(plan);
        rank_word_runs runs(s, [this](run_guard& run_guard_of) {
            m_run_view = std::make_unique<recording_view>(&run_guard_of);
            m_run_view->set_text(control_id::domain_box, "typed.com");
            m_run_view->set_ticked(control_id::store_box, false);
            return std::make_unique<forwarding_view>(*m_run_view);
        });
        std::promise<void> done;
        ASSERT_TRUE(runs.start_rank_word_run(rank_word_site::site_a, false, "typed.com",
                                             [&done] { done.set_value(); }));
        done.get_future().wait();
    }

    // Runs one Baidu run for the keyword "kw" through the plan, and waits for its end.
    void run_baidu(std::shared_ptr<network_plan> plan)
    {
        site_hosts baidu_hosts = hosts;
        baidu_hosts.baidu = baidu_hosts.site_a_whois = server().host();
        baidu_runs runs(
            baidu_hosts,
            [this](run_guard& run_guard_of) {
                m_run_view = std::make_unique<recording_view>(&run_guard_of);
                m_run_view->set_text(control_id::baidu_keyword_box, "kw");
                return std::make_unique<forwarding_view>(*m_run_view);
            },
            home());
        runs.set_network(std::move(plan));
        std::promise<void> done;
        ASSERT_TRUE(runs.start_baidu_run([&done] { done.set_value(); }));
        done.get_future().wait();
    }

    // A site A domain of one page with one row whose link redirects on the server.
    void serve_domain(const std::string& domain)
    {
        server().on("/baidu/" + domain + "/1/position/",
                    site_a_response(site_a_page(
                        "1", {{"k" + domain, "1", "2", "3", "4", "5", "/link/" + domain, "t"}})));
        server().on("/link/" + domain, fixture_response::redirect("/real/" + domain));
    }

    static std::shared_ptr<network_plan> plan_of(const std::string& proxy,
                                                 std::vector<std::string> list = {})
    {
        settings_read read;
        read.settings.proxy = proxy;
        read.proxies = std::move(list);
        return std::make_shared<network_plan>(read, std::string());
    }

    // Every request that reached the server came through the proxy: tinyproxy marks each
    // request it forwards with its Via line; microsocks logs each connection it makes, and
    // the server counts the connections it was given.
    static void expect_all_through(const proxy_process& proxy, proxy_kind kind)
    {
        ASSERT_GT(server().request_count(), 0u);
        if (kind == proxy_kind::http) {
            for (const auto& request : server().requests())
                EXPECT_THAT(request.header("Via"), Optional(HasSubstr("tinyproxy")))
                    << request.target;
        } else {
            const auto connections = static_cast<size_t>(server().connections());
            EXPECT_TRUE(proxy.wait_for_log("connected to " + server().host(), connections));
            EXPECT_EQ(proxy.count_in_log("connected to " + server().host()), connections)
                << proxy.log();
        }
    }

    // The run's reasons of one code, their texts as UTF-8.
    std::vector<std::string> reason_texts(reason_code code) const
    {
        std::vector<std::string> texts;
        for (const auto& reason : m_run_view->reasons())
            if (reason.code == code)
                texts.push_back(gbk_to_utf8(reason.text));
        return texts;
    }

    std::string log_text() const
    {
        std::ifstream in(reason_log_file(home()), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path write_file(const std::string& name, const std::string& text)
    {
        const auto path = home() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::unique_ptr<recording_view> m_run_view;
};

struct kind_case {
    const char* name;
    proxy_kind kind;
};

class proxy_kinds : public proxy_run_test, public ::testing::WithParamInterface<kind_case>
{
};

TEST_P(proxy_kinds, a_rank_word_run_fetches_every_page_through_the_proxy)
{
    proxy_process proxy(GetParam().kind);
    ASSERT_TRUE(proxy.running()) << proxy.why();
    domains.append("one.com");
    serve_domain("one.com");
    serve_domain("typed.com");

    run_site_a(plan_of(proxy.address()));

    EXPECT_EQ(m_run_view->list(list_id::rank_words).rows.size(), 2u);
    // For each domain: its count page, the result page (the same address) and a link lookup.
    EXPECT_EQ(server().request_count(), 6u);
    expect_all_through(proxy, GetParam().kind);
}

TEST_P(proxy_kinds, a_baidu_run_fetches_every_page_through_the_proxy)
{
    proxy_process proxy(GetParam().kind);
    ASSERT_TRUE(proxy.running()) << proxy.why();
    server().on_default(fixture_response::ok("<html><body>nothing</body></html>"));

    run_baidu(plan_of(proxy.address()));

    EXPECT_EQ(server().request_count(), 7u); // the seven result pages
    expect_all_through(proxy, GetParam().kind);
}

TEST_P(proxy_kinds, with_the_proxy_gone_nothing_reaches_the_server_and_each_failure_says_why)
{
    proxy_process proxy(GetParam().kind, "walker", "s3cret-word");
    ASSERT_TRUE(proxy.running()) << proxy.why();
    proxy.stop();
    server().on_default(fixture_response::ok("<html><body>direct</body></html>"));
    domains.append("one.com");
    const std::string named = "经代理 " + proxy.address(false) + " 请求失败";

    run_site_a(plan_of(proxy.address()));
    // Each domain's count page failed, and said so through the proxy.
    const auto site_a_failures = reason_texts(reason_code::fetch_failed);
    EXPECT_EQ(site_a_failures.size(), 2u);
    EXPECT_THAT(site_a_failures, Each(HasSubstr(named)));

    run_baidu(plan_of(proxy.address()));
    const auto baidu_failures = reason_texts(reason_code::fetch_failed);
    EXPECT_EQ(baidu_failures.size(), 7u); // the seven result pages
    EXPECT_THAT(baidu_failures, Each(HasSubstr(named)));

    EXPECT_EQ(server().request_count(), 0u);
    // The log keeps the failures with the proxy's address but without its credentials.
    const std::string log = log_text();
    EXPECT_THAT(log, HasSubstr(named));
    EXPECT_THAT(log, Not(HasSubstr("s3cret")));
    EXPECT_THAT(log, Not(HasSubstr("walker")));
}

INSTANTIATE_TEST_SUITE_P(proxies, proxy_kinds,
                         ::testing::Values(kind_case{"http", proxy_kind::http},
                                           kind_case{"socks5", proxy_kind::socks5}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(proxy_run_test, a_proxy_list_gives_each_domain_the_next_proxy)
{
    proxy_process first(proxy_kind::http);
    proxy_process second(proxy_kind::http);
    ASSERT_TRUE(first.running()) << first.why();
    ASSERT_TRUE(second.running()) << second.why();
    for (const char* domain : {"one.com", "two.com", "three.com"}) {
        domains.append(domain);
        serve_domain(domain);
    }
    serve_domain("typed.com");

    run_site_a(plan_of({}, {first.address(), second.address()}));

    // one.com, two.com, three.com, typed.com: first, second, first, second; each domain's
    // link lookup goes the way its page went.
    const std::vector<std::pair<std::string, const proxy_process*>> expected{
        {"one.com", &first}, {"two.com", &second}, {"three.com", &first}, {"typed.com", &second}};
    for (const auto& [domain, proxy] : expected) {
        const proxy_process* other = proxy == &first ? &second : &first;
        // The count page and the result page share the address.
        const std::vector<std::pair<std::string, size_t>> targets{
            {"/baidu/" + domain + "/1/position/", 2}, {"/link/" + domain, 1}};
        for (const auto& [target, times] : targets) {
            const std::string line = "GET " + server().url(target) + " HTTP/1.";
            EXPECT_TRUE(proxy->wait_for_log(line, times)) << target;
            EXPECT_EQ(proxy->count_in_log(line), times) << target;
            EXPECT_EQ(other->count_in_log(line), 0u) << target;
        }
    }
    EXPECT_EQ(server().request_count(), 12u);
}

TEST_F(proxy_run_test, a_proxy_list_gives_each_keyword_the_next_proxy)
{
    proxy_process first(proxy_kind::http);
    proxy_process second(proxy_kind::http);
    ASSERT_TRUE(first.running()) << first.why();
    ASSERT_TRUE(second.running()) << second.why();
    server().on_default(fixture_response::ok("<html><body>nothing</body></html>"));
    const auto plan = plan_of({}, {first.address(), second.address()});
    const std::string to_server = "GET " + server().url("/");

    // One keyword a run: the first run's seven pages through the first proxy, the second's
    // through the second, the third's through the first again.
    run_baidu(plan);
    EXPECT_TRUE(first.wait_for_log(to_server, 7));
    run_baidu(plan);
    EXPECT_TRUE(second.wait_for_log(to_server, 7));
    run_baidu(plan);
    EXPECT_TRUE(first.wait_for_log(to_server, 14));
    EXPECT_EQ(first.count_in_log(to_server), 14u);
    EXPECT_EQ(second.count_in_log(to_server), 7u);
    EXPECT_EQ(server().request_count(), 21u);
}

TEST_F(proxy_run_test, a_sites_cookie_file_goes_out_with_its_requests)
{
    const auto cookies =
        write_file("a-cookies.txt", "# Netscape HTTP Cookie File\n"
                                    "127.0.0.1\tFALSE\t/baidu/\tFALSE\t0\tlogin\tyes-a\n");
    serve_domain("typed.com");
    settings_read read;
    read.settings.site_a.cookies = cookies.string();
    read.settings.site_b.cookies = write_file("b-cookies.txt", "127.0.0.1\tFALSE\t/\tFALSE\t0\t"
                                                               "login\tyes-b\n")
                                       .string();

    run_site_a(std::make_shared<network_plan>(read, std::string()));

    const auto requests = server().requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].target, "/baidu/typed.com/1/position/");
    EXPECT_THAT(requests[0].header("Cookie"), Optional(std::string("login=yes-a")));
}

TEST_F(proxy_run_test,
       a_cookie_file_that_cannot_be_read_is_a_reason_and_a_message_and_the_run_goes_on)
{
    serve_domain("typed.com");
    server().on_default(fixture_response::ok("<html><body>none</body></html>"));
    settings_read read;
    read.settings.site_a.cookies = (home() / "missing.txt").string();
    read.settings.baidu.cookies = home().string(); // a folder
    const auto plan = std::make_shared<network_plan>(read, std::string());

    run_site_a(plan);
    auto messages = m_run_view->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_THAT(gbk_to_utf8(messages[0].first), HasSubstr("missing.txt"));
    EXPECT_THAT(reason_texts(reason_code::cookies_failed), ElementsAre(HasSubstr("missing.txt")));
    EXPECT_EQ(m_run_view->list(list_id::rank_words).rows.size(), 1u);

    run_baidu(plan);
    messages = m_run_view->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_THAT(gbk_to_utf8(messages[0].first), HasSubstr(home().string()));
    EXPECT_EQ(reason_texts(reason_code::cookies_failed).size(), 1u);
    EXPECT_EQ(server().request_count(), 3u + 7u); // both runs went on

    const std::string log = log_text();
    EXPECT_THAT(log, HasSubstr("cookies_failed\trank-words"));
    EXPECT_THAT(log, HasSubstr("cookies_failed\tbaidu"));
}

TEST_F(proxy_run_test, a_faulty_settings_file_sends_no_request)
{
    std::ofstream(home() / "ciku.toml") << "[network]\nproxy = 3128\n";
    server().on_default(fixture_response::ok("<html><body>direct</body></html>"));

    run_site_a(network_plan::for_home(home()));
    run_baidu(network_plan::for_home(home()));

    EXPECT_EQ(server().request_count(), 0u);
}

} // namespace
} // namespace ciku::testing
