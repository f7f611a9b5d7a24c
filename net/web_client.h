// Web access: the page fetch, the redirect lookup and the plain HTTP/1.0 GET, on libcurl.
//
// A web_client belongs to one run (one thread at a time) and keeps that run's connections
// alive between its requests. Cookies and DNS answers live in one process-wide store shared by
// every client, so a cookie set by one response goes out with later requests of any thread.
// Every request honours the client's stop token: once a stop is requested it returns its
// failure result within 200 ms.
//
// Limits: connecting gives up after 15 s; a transfer below 1 byte/s for 30 s is abandoned; no
// request takes more than 120 s in all; at most 20 redirects; a body over 64 MiB is abandoned.
// Every such failure is the failed-fetch result (the empty text). Accept-Encoding is never sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace ciku
{

// Call once in main before any thread starts.
void web_global_init();

enum class request_method { get, post };

// The optional parameters of fetch_page. Pointers are the caller's in/out variables; a null
// pointer means the parameter was not supplied. cookie and proxy act on whether they were
// supplied at all (a supplied empty text counts). Today's runs fetch with the defaults; the
// rest make the fetch a complete request (posts, own cookies, headers read back), and the
// fetch tests hold each of them to its behaviour.
struct fetch_options {
    request_method method = request_method::get;
    std::string post_text;                  // body when post_bytes is empty
    std::string* cookie = nullptr;          // in/out: Cookie header; switches the shared store off
    std::string* new_cookies_out = nullptr; // out: cookies this response sets, "; "-joined
    std::string* extra_headers = nullptr;   // in/out: header lines joined by CR LF, completed
    std::string* location_out = nullptr;    // out: redirect target, else the raw header text
    bool no_redirect = false;
    std::string* post_bytes = nullptr;      // in/out: body bytes
    std::optional<std::string> proxy;       // host:port of an HTTP proxy, over the client's own
    std::string* raw_headers_out = nullptr; // out: the raw response header block
};

// The limits every request of a client keeps; the defaults are the program's. Tests shorten
// them to reach a limit quickly.
struct web_limits {
    std::chrono::milliseconds connect_timeout{15'000};
    long low_speed_bytes = 1;                // a transfer slower than this many bytes/s ...
    std::chrono::seconds low_speed_time{30}; // ... for this long is abandoned
    std::chrono::milliseconds total_timeout{120'000};
    long max_redirects = 20;
    int64_t max_body_bytes = int64_t(64) << 20;
};

// What the latest request of a client came to, so that a run can say why a fetch gave
// nothing (or why a page it did get is a refusal rather than a result).
struct request_outcome {
    bool made = false;     // a request was attempted
    bool stopped = false;  // the run's stop ended it
    long status = 0;       // HTTP status of the final response; 0 when none arrived
    std::string error;     // curl's error text when the transfer failed (or the client's
                           // refusal, see refuse_requests), else empty
    int64_t bytes = 0;     // body bytes received (before any conversion)
    std::string final_url; // the address the final response came from (redirects followed)
    // The proxy the request went through, without its credentials; empty when it went direct.
    // A failure through a proxy names it in error too ("经代理 PROXY 请求失败：...", GBK).
    std::string proxy;
};

class web_client
{
public:
    explicit web_client(std::stop_token stop = {}, web_limits limits = {});
    ~web_client();
    web_client(const web_client&) = delete;
    web_client& operator=(const web_client&) = delete;

    // One HTTP(S) request; the body, converted to GBK when judged UTF-8, cut at its first NUL.
    // The empty text when the request cannot be made.
    std::string fetch_page(const std::string& url, const fetch_options& options = {});

    // A GET with redirects off; the Location header of the first response, the empty text
    // when it has none or the request fails. Reads headers only.
    std::string resolve_redirect(const std::string& url);

    // A plain HTTP/1.0 GET, always fresh, redirects followed; the complete body bytes, or the
    // empty byte string when the request fails.
    std::string http_get_bytes(const std::string& url);

    std::stop_token stop_token() const;

    // The latest request's outcome (fetch_page, resolve_redirect or http_get_bytes).
    const request_outcome& last_outcome() const;

    // The proxy every later request of this client goes through ("http://", "https://",
    // "socks5://" or "socks5h://", credentials allowed as "user:pass@"); empty: direct. A set
    // proxy applies to every host (NO_PROXY and the other proxy variables of the environment
    // are never read), and a request whose proxy fails fails: it never goes out direct. The
    // proxy's own refusal (HTTP 407) is such a failure too, not a page.
    void set_proxy(std::string proxy);
    const std::string& proxy() const;
    // Makes every later request fail at once without going out, with why (GBK) as its failure.
    // Empty: requests go out again.
    void refuse_requests(std::string why);

    // Loads a Netscape cookies.txt into the shared cookie store before the next request, so
    // its cookies go out with this and every later request whose host they match, beside the
    // cookies pages set. False, with why (GBK), when the file cannot be read.
    bool load_cookie_file(const std::string& file, std::string& why);

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

// A proxy address without the "user:pass@" it may carry, fit to be shown or logged.
std::string proxy_without_credentials(const std::string& proxy);

// The port of an address: the leading digits after the last ":" of its host part with the
// port kept; otherwise 443 for "https" addresses and 80 for the rest.
int url_port(const std::string& url);
// The object name of an address: from the first "/" after its host to the end, as written;
// "/" when there is none.
std::string url_path(const std::string& url);
// Text that goes into an address's path or query as typed (a domain, say), with every '#' as
// "%23": a '#' would start the address's fragment and cut the rest of the address off.
std::string address_piece(std::string_view text);
// A text for an address's query: every byte as "%" and two uppercase hex digits.
// keep_unreserved lets "-", ".", digits and ASCII letters through as they are; as_utf8 encodes
// the UTF-8 form of the GBK text instead.
std::string url_encode(const std::string& text, bool keep_unreserved = false, bool as_utf8 = false);
// The part of a header line after its first ":", blanks stripped; empty without ":".
std::string header_value(const std::string& line);

// Folds the cookies a response set into a cookie text; rewrites both and returns the cookie.
std::string merge_cookies(std::string& cookie, std::string& new_cookies);
std::string cookie_name(const std::string& item);
std::string dedupe_list(const std::string& text, const std::string& delimiter);

} // namespace ciku
