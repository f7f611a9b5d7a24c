// The client's transfers: the redirect lookup, the plain HTTP/1.0 GET, connection reuse, the
// shared cookie store across threads, the limits and stopping.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "net/web_client.h"
#include "tests/support/fixture_test.h"

namespace ciku
{
namespace
{

using namespace std::chrono_literals;
using testing::fixture_request;
using testing::fixture_response;

// The base fixture gives server(): routes, recorded requests and a connection count.
class transfer_test : public testing::fixture_test
{
};

// resolve_redirect

TEST_F(transfer_test, redirect_lookup_gives_the_location_as_written)
{
    // A redirect response carrying Location /a/b, here given a body as well.
    auto redirect = fixture_response::redirect("/a/b");
    redirect.body = "<html>moved</html>";
    server().on("/link?url=x1", redirect);
    web_client client;
    // The Location value comes back as written: the relative "/a/b" is not resolved against the
    // requested URL.
    EXPECT_EQ(client.resolve_redirect(server().url("/link?url=x1")), "/a/b");

    auto requests = server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].version, "HTTP/1.1");
    // The lookup sends exactly these three headers in this order, with no Cookie, Connection or
    // encoding header.
    std::vector<std::string> expected = {
        "Host: " + server().host(),
        "User-Agent: Mozilla/4.0 (compatible; Win32; WinHttp.WinHttpRequest.5)",
        "Accept: */*",
    };
    EXPECT_EQ(requests[0].header_lines, expected);
}

TEST_F(transfer_test, redirect_lookup_failures_give_the_empty_text)
{
    server().on("/plain", fixture_response::ok("no location here"));
    auto cut = fixture_response::redirect("/x");
    // raw replaces the whole response. The headers never reach their blank line before the server
    // closes, so even the Location line that did arrive gives no result.
    cut.raw = "HTTP/1.1 302 Found\r\nLocation: /x\r\n"; // the connection ends inside the headers
    cut.close_connection = true;
    server().on("/cut", cut);
    web_client client;
    // A 200 without a Location header also gives the empty text.
    EXPECT_EQ(client.resolve_redirect(server().url("/plain")), "");
    EXPECT_EQ(client.resolve_redirect(server().url("/cut")), "");
    // Nothing listens on port 1.
    EXPECT_EQ(client.resolve_redirect("http://127.0.0.1:1/x"), "");
}

TEST_F(transfer_test, redirect_lookup_reads_the_first_location_line_of_the_first_response)
{
    // The spaces around the value are trimmed in the result, and the second Location header, added
    // after it, is ignored.
    auto redirect = fixture_response::redirect("  http://target.example/p?q=1  ");
    redirect.headers.push_back("location: /second");
    server().on("/two", redirect);
    server().on("/p", fixture_response::ok("never asked"));
    web_client client;
    EXPECT_EQ(client.resolve_redirect(server().url("/two")), "http://target.example/p?q=1");
    // A single recorded request shows the lookup did not follow the redirect.
    EXPECT_EQ(server().request_count(), 1u);
}

TEST_F(transfer_test, redirect_lookup_does_not_wait_for_a_body)
{
    auto redirect = fixture_response::redirect("/after-headers");
    // Content-Length promises 100000 bytes, but the server sends none after the headers. A lookup
    // that waited for the body would run into the total timeout instead of returning the Location.
    redirect.headers.push_back("Content-Length: 100000");
    redirect.hang_after_headers = true;
    server().on("/slow-body", redirect);
    web_client client;
    EXPECT_EQ(client.resolve_redirect(server().url("/slow-body")), "/after-headers");
}

TEST_F(transfer_test, redirect_lookups_and_fetches_reuse_one_connection)
{
    // A redirect whose short body arrives with its headers leaves the connection usable.
    auto redirect = fixture_response::redirect("/real");
    // Because this body arrives together with the headers, the client can finish the response and
    // use the connection again.
    redirect.body = "<a href=\"/real\">moved</a>";
    // Prefix routes let each "?i=" target match.
    server().on_prefix("/link", redirect);
    server().on_prefix("/page", fixture_response::ok("rows"));
    web_client client;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(client.fetch_page(server().url("/page?i=" + std::to_string(i))), "rows");
        EXPECT_EQ(client.resolve_redirect(server().url("/link?i=" + std::to_string(i))), "/real");
    }
    // Five fetches and five lookups make ten requests, and all of them share one connection.
    EXPECT_EQ(server().request_count(), 10u);
    EXPECT_EQ(server().connections(), 1);
}

TEST_F(transfer_test, redirect_lookup_sends_no_shared_cookie)
{
    auto set = fixture_response::ok("set");
    // This cookie's path /lookup covers /lookup/link, so it is missing from the lookup only
    // because the lookup leaves the shared store out.
    set.headers.push_back("Set-Cookie: lookup_cookie=1; path=/lookup");
    server().on("/lookup/set", set);
    server().on("/lookup/link", fixture_response::redirect("/x"));
    web_client client;
    client.fetch_page(server().url("/lookup/set"));
    client.resolve_redirect(server().url("/lookup/link"));
    // Request 0 is the fetch that set the cookie; request 1 is the lookup.
    EXPECT_EQ(server().requests().at(1).header("Cookie"), std::nullopt);
}

// http_get_bytes

TEST_F(transfer_test, plain_get_is_http_1_0_with_its_own_agent)
{
    // Eight bytes holding NUL and 0xFF: 01 00 FF "page" 00. They check that the body comes back
    // unaltered.
    std::string body("\x01\x00\xFFpage\x00", 8);
    server().on("/r", fixture_response::redirect("/bytes"));
    server().on("/bytes", fixture_response::ok(body));
    web_client client;
    // The plain GET follows the redirect on /r and returns the body of /bytes.
    EXPECT_EQ(client.http_get_bytes(server().url("/r")), body);

    auto requests = server().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/bytes");
    // Both the first request and the followed redirect use HTTP/1.0 and the MSIE 6.0 agent, which
    // differs from the lookup's agent.
    for (const auto& r : requests) {
        EXPECT_EQ(r.version, "HTTP/1.0");
        std::vector<std::string> expected = {
            "Host: " + server().host(),
            "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)",
            "Accept: */*",
        };
        EXPECT_EQ(r.header_lines, expected);
    }
}

TEST_F(transfer_test, plain_get_of_a_broken_body_is_empty)
{
    auto cut = fixture_response::ok(std::string(5000, 'x'));
    // Only 10 of the 5000 body bytes go out before the close, so the body falls short of its
    // Content-Length and the result is empty.
    cut.cut_after = 10;
    server().on("/cut", cut);
    auto until_close = fixture_response::ok("to the end");
    // With no Content-Length and a close after the body, the close marks the end of the body, and
    // the body is accepted.
    until_close.add_content_length = false;
    until_close.close_connection = true;
    server().on("/close", until_close);
    web_client client;
    EXPECT_EQ(client.http_get_bytes(server().url("/cut")), "");
    EXPECT_EQ(client.http_get_bytes(server().url("/close")), "to the end");
}

// The shared cookie store

TEST_F(transfer_test, cookie_set_for_one_client_goes_out_with_another_clients_requests)
{
    auto set = fixture_response::ok("set");
    set.headers.push_back("Set-Cookie: shared_sid=abc; path=/shared");
    server().on("/shared/set", set);
    // The prefix route answers both /shared/page and /shared/bytes; the exact /shared/set route
    // takes precedence for its own target.
    server().on_prefix("/shared/", fixture_response::ok("page"));

    // Each client lives on its own thread, and each join ends one thread before the next starts,
    // so the cookie is stored before the second client's requests.
    std::thread([&] {
        web_client(std::stop_token{}).fetch_page(server().url("/shared/set"));
    }).join();
    std::thread([&] {
        web_client other;
        other.fetch_page(server().url("/shared/page"));
        other.http_get_bytes(server().url("/shared/bytes"));
    }).join();

    auto requests = server().requests();
    ASSERT_EQ(requests.size(), 3u);
    // Request 0 set the cookie. Requests 1 and 2 come from a different client on a different
    // thread, by fetch_page and by http_get_bytes.
    EXPECT_EQ(requests[1].header("Cookie"), "shared_sid=abc");
    EXPECT_EQ(requests[2].header("Cookie"), "shared_sid=abc");
}

TEST_F(transfer_test, clients_on_several_threads_fetch_at_once)
{
    auto set = fixture_response::ok("set");
    set.headers.push_back("Set-Cookie: many=1; path=/many");
    server().on("/many/set", set);
    server().on_prefix("/many/page", [](const fixture_request& r) {
        // The body echoes the target, so a reply delivered to the wrong thread or request shows up
        // as a mismatch. The 1 ms delay keeps requests in flight together.
        auto response = fixture_response::ok(r.target);
        response.delay = std::chrono::milliseconds(1);
        return response;
    });
    // A temporary client on the main thread sets the cookie before the worker threads start.
    web_client().fetch_page(server().url("/many/set"));

    constexpr int threads = 4;
    constexpr int pages = 20;
    std::vector<std::future<int>> results;
    for (int t = 0; t < threads; ++t) {
        results.push_back(std::async(std::launch::async, [t] {
            web_client client;
            int right = 0;
            for (int p = 0; p < pages; ++p) {
                std::string target =
                    "/many/page?t=" + std::to_string(t) + "&p=" + std::to_string(p);
                // Each comparison adds 1 only when the body equals the target this thread asked
                // for.
                right += client.fetch_page(server().url(target)) == target;
            }
            return right;
        }));
    }
    for (auto& r : results)
        EXPECT_EQ(r.get(), pages);
    auto requests = server().requests();
    // One set request plus 4 threads times 20 pages gives 81 requests.
    ASSERT_EQ(requests.size(), 1u + threads * pages);
    for (size_t i = 1; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].header("Cookie"), "many=1");
    // One kept-alive connection per client (and one for the first request).
    EXPECT_EQ(server().connections(), 1 + threads);
}

// Limits

TEST_F(transfer_test, body_over_the_cap_is_abandoned)
{
    web_limits limits;
    // A body of exactly 1000 bytes is allowed; 1001 bytes is over the cap.
    limits.max_body_bytes = 1000;
    web_client client({}, limits);
    server().on("/at-cap", fixture_response::ok(std::string(1000, 'a')));
    server().on("/over-cap", fixture_response::ok(std::string(1001, 'a')));
    auto unsized = fixture_response::ok(std::string(1001, 'a'));
    // Without Content-Length the size is only known while reading to the close, and the body is
    // abandoned once it passes the cap.
    unsized.add_content_length = false;
    unsized.close_connection = true;
    server().on("/over-cap-unsized", unsized);

    EXPECT_EQ(client.fetch_page(server().url("/at-cap")).size(), 1000u);
    EXPECT_EQ(client.fetch_page(server().url("/over-cap")), "");
    EXPECT_EQ(client.fetch_page(server().url("/over-cap-unsized")), "");
    // The cap holds for http_get_bytes as well as for fetch_page.
    EXPECT_EQ(client.http_get_bytes(server().url("/over-cap-unsized")), "");
}

TEST_F(transfer_test, request_over_the_total_time_fails)
{
    web_limits limits;
    // 300 ms bounds the whole call, so each of the three calls on the hanging route fails soon
    // instead of waiting.
    limits.total_timeout = 300ms;
    web_client client({}, limits);
    auto hang = fixture_response::ok("never");
    hang.hang = true;
    server().on("/hang", hang);
    EXPECT_EQ(client.fetch_page(server().url("/hang")), "");
    EXPECT_EQ(client.resolve_redirect(server().url("/hang")), "");
    EXPECT_EQ(client.http_get_bytes(server().url("/hang")), "");
}

TEST_F(transfer_test, transfer_below_the_low_speed_is_abandoned)
{
    web_limits limits;
    limits.low_speed_bytes = 1000;
    limits.low_speed_time = 1s;
    web_client client({}, limits);
    auto slow = fixture_response::ok(std::string(100, 's'));
    // One byte every 100 ms is about 10 bytes per second, far below 1000 per second held for 1 s.
    // The call is abandoned long before the full 100 bytes, which would take about 10 s.
    slow.body_piece = 1;
    slow.body_interval = 100ms;
    server().on("/slow", slow);
    EXPECT_EQ(client.fetch_page(server().url("/slow")), "");
}

TEST_F(transfer_test, slow_body_within_the_limits_arrives_whole)
{
    auto slow = fixture_response::ok("0123456789");
    // Three-byte pieces every 20 ms deliver the 10 bytes in four pieces within about 60 ms, well
    // inside the default limits.
    slow.body_piece = 3;
    slow.body_interval = 20ms;
    server().on("/slow", slow);
    web_client client;
    EXPECT_EQ(client.fetch_page(server().url("/slow")), "0123456789");
}

// Stopping

enum class call { fetch_page, resolve_redirect, http_get_bytes };

// Every stop test runs once for each of the three calls.
class stop_test : public testing::fixture_test, public ::testing::WithParamInterface<call>
{
protected:
    // Every enumerator returns from the switch; the final return is reached only by a value
    // outside the enum.
    static std::string run(web_client& client, call c, const std::string& url)
    {
        switch (c) {
        case call::fetch_page:
            return client.fetch_page(url);
        case call::resolve_redirect:
            return client.resolve_redirect(url);
        case call::http_get_bytes:
            return client.http_get_bytes(url);
        }
        return "unreachable";
    }
};

TEST_P(stop_test, stop_during_a_hanging_response_returns_the_failure_result)
{
    // A redirect gives resolve_redirect a Location to find, but hang means none of the response is
    // ever sent.
    auto hang = fixture_response::redirect("/there");
    hang.hang = true;
    server().on("/hang", hang);
    std::stop_source source;
    web_client client(source.get_token());

    // The call blocks, so it runs on another thread while this one requests the stop.
    auto result = std::async(std::launch::async,
                             [&] { return run(client, GetParam(), server().url("/hang")); });
    // Waiting for the recorded request makes the stop arrive during the transfer, not before it
    // starts.
    ASSERT_TRUE(server().wait_for_requests(1));
    source.request_stop();
    // The limits are far away (120 s), so only the stop can end the call this soon.
    bool returned = result.wait_for(10s) == std::future_status::ready;
    if (!returned)
        server().reset(); // release the call so the test can end
    EXPECT_TRUE(returned);
    // get() would block on a call that never returned, which is why the reset above comes first.
    EXPECT_EQ(result.get(), "");
}

TEST_P(stop_test, stopped_client_sends_nothing)
{
    server().on("/page", fixture_response::redirect("/there"));
    std::stop_source source;
    // The stop is requested before the client exists, so the call returns before sending anything.
    source.request_stop();
    web_client client(source.get_token());
    EXPECT_EQ(run(client, GetParam(), server().url("/page")), "");
    EXPECT_EQ(server().request_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(calls, stop_test,
                         ::testing::Values(call::fetch_page, call::resolve_redirect,
                                           call::http_get_bytes),
                         [](const auto& row) {
                             // Maps each call to the suffix of its test name.
                             switch (row.param) {
                             case call::fetch_page:
                                 return "fetch_page";
                             case call::resolve_redirect:
                                 return "resolve_redirect";
                             case call::http_get_bytes:
                                 return "http_get_bytes";
                             }
                             return "unknown";
                         });

} // namespace
} // namespace ciku
