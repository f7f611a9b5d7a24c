// The client through real proxies (tinyproxy for HTTP, microsocks for SOCKS5) in front of the
// fixture server: every kind of request goes through the proxy it is given, whatever NO_PROXY
// says; a proxy that fails fails the request with a reason naming it (never its password) and
// nothing goes out direct; a cookies.txt file's cookies go out with the requests.
//
// A suite of its own: the cookies it loads stay in the process-wide store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "net/web_client.h"
#include "tests/support/fixture_test.h"
#include "tests/support/proxy_process.h"
#include "text/charset.h"

namespace ciku
{
namespace
{

using testing::fixture_response;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::proxy_kind;
using testing::proxy_process;

struct proxy_case {
    const char* name;
    proxy_kind kind;
};

class through_proxy : public testing::fixture_test, public ::testing::WithParamInterface<proxy_case>
{
protected:
    // What shows that a request reached the fixture server through the proxy: tinyproxy logs
    // each request line, microsocks each connection it makes.
    std::string trace_of(const std::string& target) const
    {
        if (GetParam().kind == proxy_kind::http)
            return "GET " + server().url(target) + " HTTP/1.";
        return "connected to " + server().host();
    }
};

TEST_P(through_proxy, every_kind_of_request_goes_through_it)
{
    proxy_process proxy(GetParam().kind);
    ASSERT_TRUE(proxy.running()) << proxy.why();
    server().on("/page", fixture_response::ok("page"));
    server().on("/link", fixture_response::redirect("/elsewhere"));
    server().on("/bytes", fixture_response::ok("bytes"));

    web_client client;
    client.set_proxy(proxy.address());
    EXPECT_EQ(client.fetch_page(server().url("/page")), "page");
    EXPECT_EQ(client.resolve_redirect(server().url("/link")), "/elsewhere");
    EXPECT_EQ(client.http_get_bytes(server().url("/bytes")), "bytes");
    EXPECT_EQ(client.last_outcome().error, "");

    ASSERT_EQ(server().request_count(), 3u);
    for (const char* target : {"/page", "/link", "/bytes"})
        EXPECT_TRUE(proxy.wait_for_log(trace_of(target))) << target << "\n" << proxy.log();
}

TEST_P(through_proxy, no_proxy_variable_exempts_no_host)
{
    proxy_process proxy(GetParam().kind);
    ASSERT_TRUE(proxy.running()) << proxy.why();
    server().on("/page", fixture_response::ok("page"));
    ::setenv("NO_PROXY", "127.0.0.1,localhost,*", 1);
    ::setenv("no_proxy", "127.0.0.1,localhost,*", 1);

    web_client client;
    client.set_proxy(proxy.address());
    const std::string body = client.fetch_page(server().url("/page"));
    ::unsetenv("NO_PROXY");
    ::unsetenv("no_proxy");

    EXPECT_EQ(body, "page");
    EXPECT_TRUE(proxy.wait_for_log(trace_of("/page"))) << proxy.log();
}

TEST_P(through_proxy, credentials_work_and_never_show_in_a_failure)
{
    proxy_process proxy(GetParam().kind, "walker", "s3cret-word");
    ASSERT_TRUE(proxy.running()) << proxy.why();
    server().on("/page", fixture_response::ok("page"));

    web_client client;
    client.set_proxy(proxy.address());
    EXPECT_EQ(client.fetch_page(server().url("/page")), "page");

    // Refused by the proxy: every kind of request fails, and the failure names the proxy only.
    // Without credentials an HTTP proxy answers 407, its own status; a SOCKS5 proxy refuses
    // the connection, with or without a wrong password. (tinyproxy answers a wrong password
    // with a 401 page of its own, which cannot be told from a site's page.)
    std::vector<std::string> refused{proxy.address(false)};
    if (GetParam().kind == proxy_kind::socks5)
        refused.push_back(proxy.address(false).insert(proxy.address(false).find("//") + 2,
                                                      "walker:wrong-s3cret@"));
    const size_t before = server().request_count();
    for (const std::string& address : refused) {
        client.set_proxy(address);
        const std::vector<std::function<std::string()>> requests{
            [&] { return client.fetch_page(server().url("/page")); },
            [&] { return client.resolve_redirect(server().url("/page")); },
            [&] { return client.http_get_bytes(server().url("/page")); }};
        for (const auto& make : requests) {
            EXPECT_EQ(make(), "") << address;
            const std::string failure = gbk_to_utf8(client.last_outcome().error);
            EXPECT_THAT(failure, HasSubstr("经代理 " + proxy.address(false) + " 请求失败"));
            EXPECT_THAT(failure, Not(HasSubstr("wrong-s3cret")));
            EXPECT_THAT(failure, Not(HasSubstr("walker")));
        }
    }
    EXPECT_EQ(server().request_count(), before);
}

TEST_P(through_proxy, a_dead_proxy_fails_every_request_and_nothing_goes_direct)
{
    proxy_process proxy(GetParam().kind, "walker", "s3cret-word");
    ASSERT_TRUE(proxy.running()) << proxy.why();
    proxy.stop();
    server().on_default(fixture_response::ok("direct"));

    web_client client;
    client.set_proxy(proxy.address());
    using request = std::string (web_client::*)(const std::string&);
    for (request make : {static_cast<request>(&web_client::resolve_redirect),
                         static_cast<request>(&web_client::http_get_bytes)}) {
        EXPECT_EQ((client.*make)(server().url("/x")), "");
        const std::string failure = gbk_to_utf8(client.last_outcome().error);
        EXPECT_THAT(failure, HasSubstr("经代理 " + proxy.address(false)));
        EXPECT_THAT(failure, Not(HasSubstr("s3cret")));
    }
    EXPECT_EQ(client.fetch_page(server().url("/x")), "");
    EXPECT_THAT(gbk_to_utf8(client.last_outcome().error), HasSubstr(proxy.address(false)));
    EXPECT_EQ(server().request_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(kinds, through_proxy,
                         ::testing::Values(proxy_case{"http", proxy_kind::http},
                                           proxy_case{"socks5", proxy_kind::socks5}),
                         [](const auto& row) { return std::string(row.param.name); });

class client_route : public testing::fixture_test
{
protected:
    std::filesystem::path temp_file(const std::string& name, const std::string& text)
    {
        auto path = std::filesystem::temp_directory_path() /
                    ("ciku_route_" + std::to_string(::getpid()) + "_" + name);
        std::ofstream(path, std::ios::binary) << text;
        m_files.push_back(path);
        return path;
    }
    void TearDown() override
    {
        for (const auto& file : m_files)
            std::filesystem::remove(file);
    }

private:
    std::vector<std::filesystem::path> m_files;
};

TEST_F(client_route, refused_requests_never_go_out)
{
    server().on_default(fixture_response::ok("direct"));
    web_client client;
    client.refuse_requests("settings broken");
    EXPECT_EQ(client.fetch_page(server().url("/x")), "");
    EXPECT_EQ(client.last_outcome().error, "settings broken");
    EXPECT_EQ(client.http_get_bytes(server().url("/x")), "");
    EXPECT_EQ(server().request_count(), 0u);

    client.refuse_requests({});
    EXPECT_EQ(client.fetch_page(server().url("/x")), "direct");
}

TEST_F(client_route, a_cookie_file_goes_out_beside_the_cookies_pages_set)
{
    // Limited to one path so that no other request of this suite carries it.
    const auto cookies =
        temp_file("cookies.txt", "# Netscape HTTP Cookie File\n"
                                 "127.0.0.1\tFALSE\t/logged/\tFALSE\t0\tsid\tabc123\n"
                                 "#HttpOnly_127.0.0.1\tFALSE\t/logged/\tFALSE\t0\t"
                                 "token\tt0k\n");
    server().on("/logged/set", [](const auto&) {
        auto response = fixture_response::ok("set");
        response.headers.push_back("Set-Cookie: page=1; Path=/logged/");
        return response;
    });
    server().on("/logged/in", fixture_response::ok("in"));

    web_client client;
    std::string why;
    ASSERT_TRUE(client.load_cookie_file(cookies.string(), why)) << why;
    client.fetch_page(server().url("/logged/set"));
    client.http_get_bytes(server().url("/logged/in"));

    const auto requests = server().requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto first = requests[0].header("Cookie").value_or("");
    EXPECT_THAT(first, HasSubstr("sid=abc123"));
    EXPECT_THAT(first, HasSubstr("token=t0k"));
    const auto second = requests[1].header("Cookie").value_or("");
    EXPECT_THAT(second, HasSubstr("sid=abc123"));
    EXPECT_THAT(second, HasSubstr("page=1"));
}

TEST_F(client_route, a_cookie_file_that_cannot_be_read_says_so)
{
    web_client client;
    std::string why;
    EXPECT_FALSE(client.load_cookie_file("/nonexistent/cookies.txt", why));
    EXPECT_THAT(gbk_to_utf8(why), HasSubstr("/nonexistent/cookies.txt"));
    why.clear();
    EXPECT_FALSE(client.load_cookie_file(std::filesystem::temp_directory_path().string(), why));
    EXPECT_FALSE(why.empty());
}

TEST(proxy_text, credentials_are_left_out_of_the_shown_address)
{
    EXPECT_EQ(proxy_without_credentials("socks5h://u:p@h:1080"), "socks5h://h:1080");
    EXPECT_EQ(proxy_without_credentials("http://u:p%40x@h:8080/"), "http://h:8080/");
    EXPECT_EQ(proxy_without_credentials("http://h:8080"), "http://h:8080");
    EXPECT_EQ(proxy_without_credentials("http://h:8080/a@b"), "http://h:8080/a@b");
}

} // namespace
} // namespace ciku
