// fetch_page against the loopback fixture server: what goes out (verb, agent, address,
// header block, body) and what comes back (header scan, header buffer rule, UTF-8 decision,
// NUL cut, redirects).
//
// The cookie store is shared by the whole process, so every response here that sets a
// cookie is either fetched with a cookie variable (store off) or scoped to a path of its own.
#include <gtest/gtest.h>

#include <algorithm>

#include "net/fetch_steps.h"
#include "net/web_client.h"
#include "tests/support/fixture_test.h"
#include "text/charset.h"

namespace ciku
{
namespace
{

using testing::fixture_request;
using testing::fixture_response;

// Drives web_client::fetch_page against the loopback fixture server, registering canned responses
// per request target with server().on and then reading back the requests the server recorded, in
// the order they arrived. fetch_options carries pointers to the caller's strings (extra headers,
// cookie text, location, new cookies, raw headers, post bytes). fetch_page reads some of them and
// writes results back into others, so each test checks both the bytes that went out and what came
// back in the return value and the outs. The header order, buffer size, charset scan and redirect
// limit are all pinned by exact expected values.
const std::string fixed_agent(net_detail::fixed_agent);
const std::string utf8_zhongwen = "\xE4\xB8\xAD\xE6\x96\x87"; // 中文 in UTF-8
const std::string gbk_zhongwen = "\xD6\xD0\xCE\xC4";          // 中文 in GBK

class fetch_page_test : public testing::fixture_test
{
protected:
    fixture_request only_request()
    {
        auto requests = server().requests();
        EXPECT_EQ(requests.size(), 1u);
        // An empty request is returned when none was recorded, so the checks that follow fail
        // instead of indexing an empty vector.
        return requests.empty() ? fixture_request{} : requests.front();
    }

    web_client client;
};

TEST_F(fetch_page_test, collector_call_sends_exactly_the_default_block)
{
    server().on("/list?p=1", fixture_response::ok("body"));
    std::string url = server().url("/list?p=1");
    EXPECT_EQ(client.fetch_page(url), "body");

    auto r = only_request();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/list?p=1");
    EXPECT_EQ(r.version, "HTTP/1.1");
    // Without caller headers the block is Host, User-Agent, Referer (the full address), Accept,
    // Accept-Language and Content-Type in that order. Content-Type goes out even on a GET with no
    // body.
    std::vector<std::string> expected = {
        "Host: " + server().host(), "User-Agent: " + fixed_agent,
        "Referer: " + url,          "Accept: */*",
        "Accept-Language: zh-cn",   "Content-Type: application/x-www-form-urlencoded",
    };
    EXPECT_EQ(r.header_lines, expected);
    EXPECT_EQ(r.body, "");
}

TEST_F(fetch_page_test, caller_headers_are_completed_in_order_and_written_back)
{
    server().on("/h", fixture_response::ok("x"));
    std::string url = server().url("/h");
    std::string headers = "Accept: text/html";
    fetch_options options;
    options.extra_headers = &headers;
    client.fetch_page(url, options);

    // Caller lines come first and each missing default is appended with CRLF in the order Referer,
    // Accept-Language, Content-Type. Accept is skipped because the caller already sent one, and
    // the completed text is written back into the caller's string.
    EXPECT_EQ(headers, "Accept: text/html\r\nReferer: " + url +
                           "\r\nAccept-Language: zh-cn"
                           "\r\nContent-Type: application/x-www-form-urlencoded");
    std::vector<std::string> expected = {
        "Host: " + server().host(), "User-Agent: " + fixed_agent,
        "Accept: text/html",        "Referer: " + url,
        "Accept-Language: zh-cn",   "Content-Type: application/x-www-form-urlencoded",
    };
    EXPECT_EQ(only_request().header_lines, expected);
}

TEST_F(fetch_page_test, caller_referer_and_content_type_are_kept)
{
    server().on("/h", fixture_response::ok("x"));
    std::string headers = "Referer: http://elsewhere/\r\nContent-Type: text/plain\r\nX-Empty:";
    fetch_options options;
    options.extra_headers = &headers;
    client.fetch_page(server().url("/h"), options);

    // Referer and Content-Type are already present, so only Accept and Accept-Language are
    // appended; the value-less "X-Empty:" line is passed on unchanged.
    EXPECT_EQ(headers, "Referer: http://elsewhere/\r\nContent-Type: text/plain\r\nX-Empty:"
                       "\r\nAccept: */*\r\nAccept-Language: zh-cn");
    std::vector<std::string> expected = {
        "Host: " + server().host(),
        "User-Agent: " + fixed_agent,
        "Referer: http://elsewhere/",
        "Content-Type: text/plain",
        "X-Empty:",
        "Accept: */*",
        "Accept-Language: zh-cn",
    };
    EXPECT_EQ(only_request().header_lines, expected);
}

TEST_F(fetch_page_test, caller_agent_line_is_the_one_agent_sent)
{
    server().on("/h", fixture_response::ok("x"));
    std::string headers = "user-agent:  Spider/2.0 \r\nX-A: 1";
    fetch_options options;
    options.extra_headers = &headers;
    client.fetch_page(server().url("/h"), options);

    auto r = only_request();
    // The caller's agent line is matched in any letter case and takes the place of the fixed
    // agent, so exactly one agent line is sent.
    int agent_lines = 0;
    for (const auto& line : r.header_lines)
        agent_lines += line.starts_with("user-agent:") || line.starts_with("User-Agent:");
    EXPECT_EQ(agent_lines, 1);
    EXPECT_EQ(r.header("User-Agent"), "Spider/2.0");
}

TEST_F(fetch_page_test, supplied_cookie_goes_last_and_replaces_the_shared_store)
{
    // A cookie in the shared store for this path...
    server().on("/own/set", [](const fixture_request&) {
        auto r = fixture_response::ok("set");
        r.headers.push_back("Set-Cookie: stored=1; path=/own");
        return r;
    });
    server().on("/own/page", [](const fixture_request&) {
        auto r = fixture_response::ok("page");
        r.headers.push_back("Set-Cookie: fresh=2; path=/own");
        return r;
    });
    client.fetch_page(server().url("/own/set"));

    // ...is not sent with a request that brings its own cookie text.
    std::string cookie = "sid=a b; x=1";
    fetch_options options;
    options.cookie = &cookie;
    client.fetch_page(server().url("/own/page"), options);
    auto r = server().requests().at(1);
    EXPECT_EQ(r.header_lines.back(), "Cookie: sid=a b; x=1");
    EXPECT_EQ(r.header("Cookie"), "sid=a b; x=1");
    EXPECT_EQ(cookie, "fresh=2; sid=ab; x=1");

    // The cookie that response set did not reach the shared store either.
    client.fetch_page(server().url("/own/page"));
    EXPECT_EQ(server().requests().at(2).header("Cookie"), "stored=1");
}

TEST_F(fetch_page_test, supplied_empty_cookie_sends_no_cookie_line)
{
    server().on("/own2/set", [](const fixture_request&) {
        auto r = fixture_response::ok("set");
        r.headers.push_back("Set-Cookie: stored2=1; path=/own2");
        return r;
    });
    server().on("/own2/page", [](const fixture_request&) {
        auto r = fixture_response::ok("page");
        r.headers.push_back("Set-Cookie: private=1; path=/own2");
        return r;
    });
    client.fetch_page(server().url("/own2/set"));
    for (int i = 0; i < 2; ++i) {
        // A fresh empty string each pass: the cookie the first pass received must not be sent by
        // the second, and an empty cookie text sends no Cookie line at all.
        std::string cookie;
        fetch_options options;
        options.cookie = &cookie;
        client.fetch_page(server().url("/own2/page"), options);
        EXPECT_EQ(cookie, "private=1");
    }
    // Neither the shared cookie nor the one the first such response set goes out.
    EXPECT_EQ(server().requests().at(1).header("Cookie"), std::nullopt);
    EXPECT_EQ(server().requests().at(2).header("Cookie"), std::nullopt);
}

struct address_case {
    const char* name;
    std::string address;   // "{}" stands for the server's port
    std::string target;    // the request target the server must see
    std::string host_line; // the Host line's value; "{}" for the port
};

class fetch_address : public testing::fixture_test,
                      public ::testing::WithParamInterface<address_case>
{
protected:
    static std::string fill(std::string text)
    {
        // Only the first "{}" is replaced, which is all any row holds.
        auto at = text.find("{}");
        if (at != std::string::npos)
            text.replace(at, 2, std::to_string(server().port()));
        return text;
    }
};

TEST_P(fetch_address, goes_to_exactly_that_host_port_and_object)
{
    auto c = GetParam();
    server().on_default(fixture_response::ok("here"));
    web_client client;
    std::string address = fill(c.address);
    EXPECT_EQ(client.fetch_page(address), "here");
    auto requests = server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, c.target);
    // The Host line carries the host in lower case with the port, while the Referer below keeps
    // the caller's letter case.
    EXPECT_EQ(requests[0].header("Host"), fill(c.host_line));
    // The Referer is the address as the caller wrote it.
    EXPECT_EQ(requests[0].header("Referer"), address);
}

// The target keeps the path's case, dot segments and existing escapes (even lower-case hex). It
// drops the fragment and escapes spaces and high bytes as %XX.
INSTANTIATE_TEST_SUITE_P(
    cases, fetch_address,
    ::testing::Values(address_case{"no_scheme", "127.0.0.1:{}/a/b?x=1", "/a/b?x=1", "127.0.0.1:{}"},
                      address_case{"mixed_case_host_path_case_kept", "HTTP://LocalHost:{}/Path?q=A",
                                   "/Path?q=A", "localhost:{}"},
                      address_case{"bare_host", "http://127.0.0.1:{}", "/", "127.0.0.1:{}"},
                      address_case{"dot_segments_kept", "http://127.0.0.1:{}/a/../b/./c",
                                   "/a/../b/./c", "127.0.0.1:{}"},
                      // A fragment is no part of a request target.
                      address_case{"fragment_not_sent", "http://127.0.0.1:{}/p?q=1#top", "/p?q=1",
                                   "127.0.0.1:{}"},
                      address_case{"escapes_kept_as_written",
                                   "http://127.0.0.1:{}/%D6%d0?wd=%D6%D0", "/%D6%d0?wd=%D6%D0",
                                   "127.0.0.1:{}"},
                      address_case{"bytes_a_request_line_cannot_hold_are_escaped",
                                   "http://127.0.0.1:{}/s p?wd=\xD6\xD0 x", "/s%20p?wd=%D6%D0%20x",
                                   "127.0.0.1:{}"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(fetch_page_test, https_address_is_asked_over_tls_on_its_port)
{
    web_client c;
    // The fixture server speaks no TLS: the handshake it receives shows the scheme was https.
    EXPECT_EQ(c.fetch_page("https://LocalHost:" + std::to_string(server().port()) + "/P"), "");
    auto r = only_request();
    // The server could not parse a request line, so no method was recorded; only the raw bytes it
    // received remain.
    EXPECT_EQ(r.method, "");
    ASSERT_FALSE(r.head.empty());
    EXPECT_EQ(r.head[0], '\x16'); // a TLS handshake record
}

TEST_F(fetch_page_test, unusable_host_fails_without_touching_the_outs)
{
    std::string location = "before";
    std::string headers = "X: 1";
    fetch_options options;
    options.location_out = &location;
    options.extra_headers = &headers;
    // The first address has a space in its host and the second a port above 65535. Both fail with
    // an empty result, before any out is written.
    EXPECT_EQ(client.fetch_page("http://bad host:1/x", options), "");
    EXPECT_EQ(client.fetch_page("http://h:99999/x", options), "");
    EXPECT_EQ(location, "before");
    EXPECT_EQ(headers, "X: 1");
}

TEST_F(fetch_page_test, header_scan_reads_locations_and_cookies)
{
    fixture_response response = fixture_response::ok("scan");
    response.headers = {
        "Location: /first",
        "Content-Location:  /second ",
        "Set-Cookie: a=1; path=/",
        "Set-Cookie: b=2",
        "Set-Cookie:c = 3",
        "set-cookie: lower=1; path=/",
        "X-Set-Cookie-Note: Set-Cookie: d=4; x",
    };
    server().on("/scan", response);
    std::string location, new_cookies, raw, cookie;
    fetch_options options;
    options.cookie = &cookie; // keeps these cookies out of the shared store
    options.location_out = &location;
    options.new_cookies_out = &new_cookies;
    options.raw_headers_out = &raw;
    EXPECT_EQ(client.fetch_page(server().url("/scan"), options), "scan");

    // Both Location and Content-Location lines are read; the later one wins, trimmed of its
    // blanks.
    EXPECT_EQ(location, "/second");
    // Lines without ";" after the value give empty entries; lower-case names are not read.
    EXPECT_EQ(new_cookies, "a=1;;;d=4");
    // The merge folds the two empty entries into one item.
    EXPECT_EQ(cookie, "a=1; ; d=4");
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 OK\r\nLocation: /first\r\n"));
    EXPECT_TRUE(raw.ends_with("\r\nContent-Length: 4\r\n\r\n"));
}

TEST_F(fetch_page_test, two_cookie_lines_without_semicolon_give_one_separator)
{
    fixture_response response = fixture_response::ok("x");
    response.headers = {"Set-Cookie: one", "Set-Cookie: two"};
    server().on("/scan2/page", response);
    std::string new_cookies = "old";
    fetch_options options;
    options.new_cookies_out = &new_cookies;
    client.fetch_page(server().url("/scan2/page"), options);
    // The earlier "old" is replaced, not appended to.
    EXPECT_EQ(new_cookies, "; ");
}

TEST_F(fetch_page_test, location_falls_back_to_the_raw_header_text)
{
    server().on("/plain", fixture_response::ok("x"));
    std::string location = "stale", raw;
    fetch_options options;
    options.location_out = &location;
    options.raw_headers_out = &raw;
    client.fetch_page(server().url("/plain"), options);
    // With no location header, location_out receives the whole raw header block and the stale
    // value is overwritten.
    EXPECT_EQ(location, raw);
    EXPECT_EQ(raw, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1\r\n\r\n");
}

TEST_F(fetch_page_test, header_lines_with_bare_lf_are_given_with_crlf)
{
    fixture_response response;
    response.raw = "HTTP/1.1 200 OK\nContent-Location: /lf\nContent-Length: 2\n\nok";
    server().on("/lf", response);
    std::string location, raw;
    fetch_options options;
    options.location_out = &location;
    options.raw_headers_out = &raw;
    EXPECT_EQ(client.fetch_page(server().url("/lf"), options), "ok");
    EXPECT_EQ(location, "/lf");
    // A block written with bare LF is handed back with CRLF line ends, and its headers are still
    // read.
    EXPECT_EQ(raw, "HTTP/1.1 200 OK\r\nContent-Location: /lf\r\nContent-Length: 2\r\n\r\n");
}

// Header text is bytes: a CR after a byte of the GBK lead range still ends the line.
TEST_F(fetch_page_test, location_ending_in_a_raw_multibyte_character_stays_one_line)
{
    fixture_response response = fixture_response::ok("x");
    // The value ends with the three bytes of one UTF-8 character right before its CR, and the
    // X-After line must not be joined onto it.
    response.headers = {"Location: /k?k=" + utf8_zhongwen.substr(0, 3), "X-After: 1"};
    server().on("/raw-location", response);
    std::string location;
    fetch_options options;
    options.location_out = &location;
    client.fetch_page(server().url("/raw-location"), options);
    EXPECT_EQ(location, "/k?k=" + utf8_zhongwen.substr(0, 3));
}

TEST_F(fetch_page_test, lone_cr_in_a_header_line_reaches_no_value)
{
    fixture_response response;
    response.raw = "HTTP/1.1 200 OK\r\nLocation: /x\rEvil: y\r\nContent-Length: 2\r\n\r\nok";
    server().on("/lone-cr", response);
    std::string location, raw;
    fetch_options options;
    options.location_out = &location;
    options.raw_headers_out = &raw;
    EXPECT_EQ(client.fetch_page(server().url("/lone-cr"), options), "ok");
    // A lone CR becomes a space in both outs, so "Evil: y" never reads as a header line of its
    // own.
    EXPECT_EQ(location, "/x Evil: y");
    EXPECT_EQ(raw, "HTTP/1.1 200 OK\r\nLocation: /x Evil: y\r\nContent-Length: 2\r\n\r\n");
}

struct request_address_case {
    const char* name;
    std::string query;         // appended to the address
    std::string referer_query; // the query as the Referer line gives it; empty: as written
};

class fetch_default_lines : public fetch_page_test,
                            public ::testing::WithParamInterface<request_address_case>
{
};

// Whatever the address holds, the default lines all go out, each on its own line.
TEST_P(fetch_default_lines, are_all_sent)
{
    server().on("/d", fixture_response::ok("x"));
    // The query is appended raw; when referer_query is empty, the Referer must repeat it exactly
    // as written.
    const std::string url = server().url("/d") + GetParam().query;
    client.fetch_page(url);
    const std::vector<std::string> lines = only_request().header_lines;
    const std::string referer =
        server().url("/d") +
        (GetParam().referer_query.empty() ? GetParam().query : GetParam().referer_query);
    for (const std::string& expected :
         {"Referer: " + referer, std::string("Accept: */*"), std::string("Accept-Language: zh-cn"),
          std::string("Content-Type: application/x-www-form-urlencoded")})
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    // Nothing of the address becomes a line of its own.
    for (const std::string& line : lines)
        EXPECT_FALSE(line.starts_with("X-Injected")) << line;
}

INSTANTIATE_TEST_SUITE_P(
    cases, fetch_default_lines,
    ::testing::Values(request_address_case{"ending_in_a_lead_byte", "?q=\xD6", ""},
                      request_address_case{"holding_a_header_name", "?q=Accept:1", ""},
                      // A link cut out of a page may hold line breaks.
                      request_address_case{"holding_line_breaks",
                                           "?q=1\r\nAccept: */*@x\r\nX-Injected: 1\n",
                                           "?q=1%0D%0AAccept: */*@x%0D%0AX-Injected: 1%0A"}),
    [](const auto& row) { return std::string(row.param.name); });

// A response whose header block is exactly block_size bytes long, with a Location, a cookie
// and a UTF-8 charset in its headers and a UTF-8 body.
fixture_response block_of_size(size_t block_size)
{
    fixture_response r;
    r.body = utf8_zhongwen;
    // The Content-Length line is written by hand so that it is counted in the block size.
    r.add_content_length = false;
    r.headers = {"Location: /x", "Set-Cookie: k=v; path=/",
                 "Content-Type: text/html; charset=utf-8",
                 "Content-Length: " + std::to_string(r.body.size())};
    // The start counts the status line plus the CRLF of the empty line that ends the block. Each
    // header adds its CRLF, and the pad line takes whatever remains, so block_size must exceed the
    // other lines' total.
    size_t size = std::string("HTTP/1.1 200 OK\r\n").size() + 2;
    for (const auto& line : r.headers)
        size += line.size() + 2;
    const std::string pad_name = "X-Pad: ";
    size += pad_name.size() + 2;
    r.headers.push_back(pad_name + std::string(block_size - size, 'p'));
    return r;
}

TEST_F(fetch_page_test, header_block_that_fits_the_buffer_is_read)
{
    server().on("/fits", block_of_size(4999));
    std::string location, raw, new_cookies, cookie;
    fetch_options options;
    options.cookie = &cookie;
    options.location_out = &location;
    options.raw_headers_out = &raw;
    options.new_cookies_out = &new_cookies;
    // A 4999-byte block is read in full: location, cookie and the header charset all take effect,
    // so the UTF-8 body comes back converted to GBK.
    EXPECT_EQ(client.fetch_page(server().url("/fits"), options), gbk_zhongwen);
    EXPECT_EQ(raw.size(), 4999u);
    EXPECT_EQ(location, "/x");
    EXPECT_EQ(new_cookies, "k=v");
}

TEST_F(fetch_page_test, header_block_that_does_not_fit_leaves_only_spaces)
{
    server().on("/too-big", block_of_size(5000));
    std::string location, raw, new_cookies = "old", cookie = "c=1";
    fetch_options options;
    options.cookie = &cookie;
    options.location_out = &location;
    options.raw_headers_out = &raw;
    options.new_cookies_out = &new_cookies;
    // No charset from the headers: the UTF-8 body comes back unconverted.
    EXPECT_EQ(client.fetch_page(server().url("/too-big"), options), utf8_zhongwen);
    // At 5000 bytes the block does not fit. The raw out becomes 5000 spaces, location falls back
    // to that same text, new cookies are emptied and the cookie text is left as it was.
    EXPECT_EQ(raw, std::string(5000, ' '));
    EXPECT_EQ(location, raw);
    EXPECT_EQ(new_cookies, "");
    EXPECT_EQ(cookie, "c=1");
}

struct charset_case {
    const char* name;
    std::vector<std::string> headers;
    std::string body;
    // converted tells whether fetch_page must turn the UTF-8 body into GBK.
    bool converted;
};

class fetch_charset : public testing::fixture_test,
                      public ::testing::WithParamInterface<charset_case>
{
};

TEST_P(fetch_charset, utf8_decision)
{
    auto c = GetParam();
    fixture_response response;
    response.headers = c.headers;
    response.body = c.body;
    server().on("/page", response);
    web_client client;
    std::string page = client.fetch_page(server().url("/page"));
    // The expected page is computed with the same convert_charset, and the GBK bytes of the two
    // characters must then appear in it.
    EXPECT_EQ(page, c.converted ? convert_charset(c.body) : c.body);
    if (c.converted) {
        EXPECT_NE(page.find(gbk_zhongwen), std::string::npos);
    }
}

// "utf-8" placed so that its first byte is at the given 1-based position.
std::string marker_at(size_t position)
{
    // With position 1 there are no leading spaces; the body then ends in UTF-8 text.
    return std::string(position - 1, ' ') + "utf-8" + utf8_zhongwen;
}

// In the body only lower-case "utf-8" counts: a marker starting at byte 499 is found, one starting
// at byte 500 is not. In the headers "utf-8" is matched on any line in any case. A gbk header with
// an upper-case body marker stays unconverted.
INSTANTIATE_TEST_SUITE_P(
    cases, fetch_charset,
    ::testing::Values(
        charset_case{"body_meta_lower_case", {}, "<meta charset=utf-8>" + utf8_zhongwen, true},
        charset_case{"body_marker_at_499", {}, marker_at(499), true},
        charset_case{"body_marker_at_500", {}, marker_at(500), false},
        charset_case{"body_marker_upper_case", {}, "<meta charset=UTF-8>" + utf8_zhongwen, false},
        charset_case{"header_gbk_body_upper_case",
                     {"Content-Type: text/html; charset=gbk"},
                     "<meta charset=UTF-8>" + utf8_zhongwen,
                     false},
        charset_case{"header_utf8_upper_case",
                     {"Content-Type: text/html; charset=UTF-8"},
                     "<meta charset=UTF-8>" + utf8_zhongwen,
                     true},
        charset_case{"header_any_line_any_case", {"X-Note: uTf-8"}, marker_at(900), true},
        charset_case{"gbk_page", {"Content-Type: text/html"}, "<p>" + gbk_zhongwen, false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(fetch_page_test, result_ends_at_the_first_nul)
{
    server().on("/nul", fixture_response::ok(std::string("abc\0def", 7)));
    server().on("/nul-utf8",
                fixture_response::ok(utf8_zhongwen + std::string("\0tail", 5) + "utf-8"));
    EXPECT_EQ(client.fetch_page(server().url("/nul")), "abc");
    // The "utf-8" after the NUL still makes the page convert, yet the result stops at the NUL.
    EXPECT_EQ(client.fetch_page(server().url("/nul-utf8")), gbk_zhongwen);
}

TEST_F(fetch_page_test, error_status_returns_the_error_page)
{
    auto response = fixture_response::not_found();
    response.body = "missing page";
    server().on("/gone", response);
    // An error status is not a failure: its body is returned as the page.
    EXPECT_EQ(client.fetch_page(server().url("/gone")), "missing page");
}

TEST_F(fetch_page_test, broken_transfer_is_a_failed_fetch)
{
    auto response = fixture_response::ok(std::string(10000, 'b'));
    response.cut_after = 100;
    server().on("/cut", response);
    std::string raw = "before";
    fetch_options options;
    options.raw_headers_out = &raw;
    EXPECT_EQ(client.fetch_page(server().url("/cut"), options), "");
    // A transfer cut after 100 bytes gives an empty result and leaves the raw out unwritten.
    EXPECT_EQ(raw, "before");
}

TEST_F(fetch_page_test, redirects_are_followed_and_the_final_headers_read)
{
    server().on("/r1", fixture_response::redirect("/r2", 301));
    server().on("/r2", fixture_response::redirect(server().url("/final")));
    auto final_page = fixture_response::ok("final");
    final_page.headers.push_back("X-Final: yes");
    server().on("/final", final_page);
    std::string location, raw;
    fetch_options options;
    options.location_out = &location;
    options.raw_headers_out = &raw;
    // A relative 301 and then an absolute redirect are followed. The outs describe the final
    // response, whose lack of a Location makes location equal the raw block.
    EXPECT_EQ(client.fetch_page(server().url("/r1"), options), "final");
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(raw.find("X-Final: yes"), std::string::npos);
    EXPECT_EQ(location, raw);
    auto requests = server().requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].target, "/final");
}

TEST_F(fetch_page_test, no_redirect_returns_the_redirect_response)
{
    auto redirect = fixture_response::redirect("/elsewhere?a=1");
    redirect.body = "moved";
    server().on("/r", redirect);
    std::string location;
    fetch_options options;
    options.no_redirect = true;
    options.location_out = &location;
    // With no_redirect the redirect's own body is returned and its Location is read, in one
    // request.
    EXPECT_EQ(client.fetch_page(server().url("/r"), options), "moved");
    EXPECT_EQ(location, "/elsewhere?a=1");
    EXPECT_EQ(server().request_count(), 1u);
}

TEST_F(fetch_page_test, redirect_loop_fails_after_twenty_redirects)
{
    server().on("/loop", fixture_response::redirect("/loop"));
    EXPECT_EQ(client.fetch_page(server().url("/loop")), "");
    // Twenty-one requests: the first plus twenty followed redirects, after which the fetch gives
    // up with an empty result.
    EXPECT_EQ(server().request_count(), 21u);
}

TEST_F(fetch_page_test, redirect_from_http_to_https_is_followed)
{
    server().on("/up", fixture_response::redirect(
                           "https://127.0.0.1:" + std::to_string(server().port()) + "/secure"));
    EXPECT_EQ(client.fetch_page(server().url("/up")), "");
    auto requests = server().requests();
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_FALSE(requests[1].head.empty());
    // The second connection opens with a TLS handshake, so the scheme change was followed; the
    // plain server cannot answer it, so the result is empty.
    EXPECT_EQ(requests[1].head[0], '\x16');
}

TEST_F(fetch_page_test, post_sends_the_text_and_writes_the_bytes_back)
{
    server().on("/form", fixture_response::ok("posted"));
    std::string bytes;
    fetch_options options;
    options.method = request_method::post;
    options.post_text = std::string(3000, 'q') + "&a=1";
    options.post_bytes = &bytes;
    EXPECT_EQ(client.fetch_page(server().url("/form"), options), "posted");
    // post_bytes was empty, so it receives the post text's bytes as sent.
    EXPECT_EQ(bytes, options.post_text);

    auto r = only_request();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, options.post_text);
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    // No Expect line goes out, and Content-Length gives the 3004-byte body size.
    EXPECT_EQ(r.header("Expect"), std::nullopt);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(options.post_text.size()));
}

TEST_F(fetch_page_test, post_bytes_win_over_post_text)
{
    server().on("/form", fixture_response::ok("posted"));
    std::string bytes("b\0y", 3);
    fetch_options options;
    options.method = request_method::post;
    options.post_text = "ignored";
    options.post_bytes = &bytes;
    client.fetch_page(server().url("/form"), options);
    // Non-empty post_bytes are sent byte for byte, NUL included, in place of post_text, and are
    // left unchanged.
    EXPECT_EQ(only_request().body, std::string("b\0y", 3));
    EXPECT_EQ(bytes, std::string("b\0y", 3));
}

TEST_F(fetch_page_test, proxy_receives_the_absolute_address)
{
    // The handler is keyed by the absolute address, because through a proxy the request target is
    // the absolute address while Host names the site.
    server().on("http://site.invalid/p?q=1", fixture_response::ok("via proxy"));
    fetch_options options;
    options.proxy = server().host();
    EXPECT_EQ(client.fetch_page("http://site.invalid/p?q=1", options), "via proxy");
    auto r = only_request();
    EXPECT_EQ(r.target, "http://site.invalid/p?q=1");
    EXPECT_EQ(r.header("Host"), "site.invalid");
}

} // namespace
} // namespace ciku
