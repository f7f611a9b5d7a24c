// web_client: the page fetch, the redirect lookup and the plain HTTP/1.0 GET over libcurl.
//
// Each client holds one multi handle (whose connection cache keeps the run's connections
// alive) and two easy handles: one on the shared cookie store, one that neither sends nor
// keeps shared cookies (for a fetch with the caller's own cookie text, and for the redirect
// lookup, which goes out with the request object's defaults only).
#include "net/web_client.h"

#include <filesystem>
#include <fstream>

#include "net/curl_transfer.h"
#include "net/fetch_steps.h"
#include "text/charset.h"
#include "text/gbk_text.h"

namespace ciku
{

using namespace net_detail;

namespace
{

constexpr const char* redirect_agent = "Mozilla/4.0 (compatible; Win32; WinHttp.WinHttpRequest.5)";
constexpr const char* plain_get_agent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

bool starts_https(const std::string& url)
{
    return ascii_lower(url.substr(0, 5)) == "https";
}

// The address the page fetch asks: scheme by the address's first five characters, host and
// port as url_host and url_port read them, and the object as url_path gives it. Empty when
// curl would read another host or port out of it (a host with characters no host has, a
// port out of range).
std::string request_address(const std::string& url)
{
    const std::string host = url_host(url);
    const int port = url_port(url);
    const bool https = starts_https(url);
    // Port 0 stands for the scheme's default port.
    const int effective_port = port != 0 ? port : (https ? 443 : 80);
    std::string address = std::string(https ? "https://" : "http://") + host + ":" +
                          std::to_string(effective_port) + escape_request_bytes(url_path(url));
    if (host.empty() || effective_port > 65535)
        return {};

    url_ptr parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
        return {};
    char* parsed_host = nullptr;
    char* parsed_port = nullptr;
    bool same = curl_url_get(parsed.get(), CURLUPART_HOST, &parsed_host, 0) == CURLUE_OK &&
                curl_url_get(parsed.get(), CURLUPART_PORT, &parsed_port, 0) == CURLUE_OK &&
                ascii_lower(parsed_host) == host &&
                std::string(parsed_port) == std::to_string(effective_port);
    curl_free(parsed_host);
    curl_free(parsed_port);
    return same ? address : std::string();
}

// A GET of the address as written (an address without scheme is taken for http), with only
// curl's own request headers: Host, the agent and "Accept: */*".
void set_plain_get(CURL* easy, const std::string& url, const char* agent, long version,
                   bool follow_redirects)
{
    const std::string address = escape_request_bytes(url);
    curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
    curl_easy_setopt(easy, CURLOPT_DEFAULT_PROTOCOL, "http");
    curl_easy_setopt(easy, CURLOPT_USERAGENT, agent);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, version);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, follow_redirects ? 1L : 0L);
}

// The value of the first header line with this name (ASCII case ignored), trimmed.
std::string first_header(std::string_view block, std::string_view name)
{
    auto lines = split_header_lines(block);
    for (size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        auto colon = line.find(':');
        if (colon == std::string_view::npos || colon != name.size() ||
            ascii_lower(line.substr(0, colon)) != ascii_lower(name))
            continue;
        auto value = line.substr(colon + 1);
        auto begin = value.find_first_not_of(" \t");
        auto end = value.find_last_not_of(" \t");
        return begin == std::string_view::npos ? std::string()
                                               : std::string(value.substr(begin, end - begin + 1));
    }
    return {};
}

// text with every piece of the proxy's credentials (user, password, both) blanked out.
std::string without_credentials(std::string text, const std::string& proxy)
{
    const auto authority = proxy.find("://");
    const size_t begin = authority == std::string::npos ? 0 : authority + 3;
    const auto at = proxy.rfind('@', std::min(proxy.find('/', begin), proxy.size()) - 1);
    if (proxy.empty() || at == std::string::npos || at < begin)
        return text;
    const std::string credentials = proxy.substr(begin, at - begin);
    const auto colon = credentials.find(':');
    for (const std::string& secret :
         {credentials, credentials.substr(0, colon),
          colon == std::string::npos ? std::string() : credentials.substr(colon + 1)})
        if (secret.size() >= 2)
            text = replace_all(text, secret, "***");
    return text;
}

} // namespace

struct web_client::impl {
    impl(std::stop_token stop, web_limits l)
        : token(stop), limits(l), driver(std::move(stop)),
          cookie_easy(make_easy(cookie_share(), true)), plain_easy(make_easy(plain_share(), false))
    {
    }

    std::string fetch_page(const std::string& url, const fetch_options& options);
    std::string resolve_redirect(const std::string& url);
    std::string http_get_bytes(const std::string& url);

    // Records what the transfer on easy came to, for last_outcome.
    void note(CURL* easy, const transfer_driver::outcome& result, const response_capture& capture);
    // Starts the record of a new request, points curl's error text at it and sets the client's
    // proxy on easy (after prepare_easy). False, with the refusal as the request's error, when
    // requests are refused.
    bool begin(CURL* easy);

    std::stop_token token;
    web_limits limits;
    request_outcome last;
    char error_text[CURL_ERROR_SIZE] = {};
    std::string proxy;           // the client's proxy, with its credentials; empty: direct
    std::string used_proxy;      // the proxy of the latest request
    bool used_own_proxy = false; // the latest request went through proxy (not fetch_options')
    std::string refusal;         // why every request fails at once (GBK); empty: requests go out
    transfer_driver driver;
    easy_ptr cookie_easy;
    easy_ptr plain_easy;
};

bool web_client::impl::begin(CURL* easy)
{
    last = request_outcome{};
    last.made = true;
    if (!refusal.empty()) {
        last.error = refusal;
        return false;
    }
    error_text[0] = '\0';
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
    // An empty exemption list: a proxy that is set serves every host, whatever NO_PROXY says.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    used_proxy = proxy;
    used_own_proxy = !proxy.empty();
    return true;
}

void web_client::impl::note(CURL* easy, const transfer_driver::outcome& result,
                            const response_capture& capture)
{
    last.stopped = result.stopped;
    long status = 0;
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK)
        last.status = status;
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
        last.final_url = url;
    last.bytes = static_cast<int64_t>(capture.body.size());
    last.proxy = proxy_without_credentials(used_proxy);
    std::string why;
    if (result.code != CURLE_OK && !result.stopped && !result.ended_early)
        why = error_text[0] != '\0' ? std::string(error_text)
                                    : std::string(curl_easy_strerror(result.code));
    // The settings' proxy refusing us (a wrong or missing password) answers for itself, not
    // for the site: the request failed, it did not bring a page.
    else if (!result.stopped && used_own_proxy && last.status == 407)
        why = "HTTP 407 Proxy Authentication Required";
    if (why.empty())
        return;
    // A failure through a proxy names the proxy, never its credentials.
    last.error = used_proxy.empty() ? why
                                    : CIKU_GBK("经代理 ") + last.proxy + CIKU_GBK(" 请求失败：") +
                                          without_credentials(why, used_proxy);
}

std::string web_client::impl::fetch_page(const std::string& url, const fetch_options& options)
{
    std::string headers = options.extra_headers ? *options.extra_headers : std::string();
    const std::string agent = request_agent(headers);
    const std::string address = request_address(url);
    // A caller's own cookie text replaces the shared store for this request.
    CURL* easy = options.cookie ? plain_easy.get() : cookie_easy.get();
    last = request_outcome{};
    last.made = true;
    if (address.empty() || !easy) {
        last.error = "the address cannot be requested: " + url;
        return {};
    }

    complete_headers(headers, url, options.cookie);
    if (options.extra_headers)
        *options.extra_headers = headers;
    const bool has_body = options.method == request_method::post;
    std::string body_to_send;
    if (has_body) {
        body_to_send = options.post_bytes ? *options.post_bytes : std::string();
        if (body_to_send.empty()) {
            body_to_send = options.post_text;
            if (options.post_bytes)
                *options.post_bytes = body_to_send;
        }
    }

    response_capture capture;
    prepare_easy(easy, limits, capture);
    if (!begin(easy))
        return {};
    // Set as a text: curl keeps the escapes of a text address as written.
    curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, options.no_redirect ? 0L : 1L);
    // The proxy serves "http" addresses only, as a proxy list "http=host:port" does; other
    // addresses keep the client's own proxy.
    if (options.proxy && !options.proxy->empty() && !starts_https(url)) {
        curl_easy_setopt(easy, CURLOPT_PROXY, options.proxy->c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYTYPE, long(CURLPROXY_HTTP));
        used_proxy = *options.proxy;
        used_own_proxy = false;
    }
    slist_ptr header_list;
    for (const auto& entry : header_entries(headers))
        header_list.reset(curl_slist_append(header_list.release(), entry.c_str()));
    // The block goes out as built: no "Expect: 100-continue" before a body.
    header_list.reset(curl_slist_append(header_list.release(), "Expect:"));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list.get());
    if (has_body) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body_to_send.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body_to_send.data());
    }

    auto outcome = driver.run(easy);
    note(easy, outcome, capture);
    if (outcome.stopped || outcome.code != CURLE_OK || !last.error.empty())
        return {};

    const std::string header_text = fitted_header_text(std::move(capture.header_block));
    if (options.raw_headers_out)
        *options.raw_headers_out = header_text;
    header_scan scan = scan_response_headers(header_text);
    if (options.cookie)
        merge_cookies(*options.cookie, scan.new_cookies);
    if (options.new_cookies_out)
        *options.new_cookies_out = scan.new_cookies;
    if (options.location_out)
        *options.location_out = scan.location.empty() ? header_text : scan.location;

    std::string body = std::move(capture.body);
    if (judged_utf8(body, header_text))
        body = convert_charset(body, "UTF-8", "GBK");
    if (auto nul = body.find('\0'); nul != std::string::npos)
        body.resize(nul);
    return body;
}

std::string web_client::impl::resolve_redirect(const std::string& url)
{
    CURL* easy = plain_easy.get();
    if (!easy)
        return {};
    response_capture capture;
    capture.keep_body = false;
    prepare_easy(easy, limits, capture);
    if (!begin(easy))
        return {};
    set_plain_get(easy, url, redirect_agent, CURL_HTTP_VERSION_1_1, false);

    // The headers decide: once they are in, a body that has not arrived with them is not
    // waited for (a finished body keeps the connection for the next lookup).
    auto outcome = driver.run(easy, [&] { return capture.headers_complete; });
    note(easy, outcome, capture);
    if (outcome.stopped || !capture.headers_complete || !last.error.empty())
        return {};
    return first_header(capture.header_block, "Location");
}

std::string web_client::impl::http_get_bytes(const std::string& url)
{
    CURL* easy = cookie_easy.get();
    if (!easy)
        return {};
    response_capture capture;
    prepare_easy(easy, limits, capture);
    if (!begin(easy))
        return {};
    set_plain_get(easy, url, plain_get_agent, CURL_HTTP_VERSION_1_0, true);
    // A plain HTTP/1.0 request ends its connection; a server that answers in HTTP/1.1 without
    // saying so must not make the next request land on a connection it has closed.
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);

    auto outcome = driver.run(easy);
    note(easy, outcome, capture);
    if (outcome.stopped || outcome.code != CURLE_OK || !last.error.empty())
        return {};
    return std::move(capture.body);
}

web_client::web_client(std::stop_token stop, web_limits limits)
    : m_impl(std::make_unique<impl>(std::move(stop), limits))
{
}

web_client::~web_client() = default;

std::string web_client::fetch_page(const std::string& url, const fetch_options& options)
{
    try {
        return m_impl->fetch_page(url, options);
    } catch (const std::exception& failure) {
        m_impl->last.error = failure.what();
        return {};
    } catch (...) {
        m_impl->last.error = "unknown failure";
        return {};
    }
}

std::string web_client::resolve_redirect(const std::string& url)
{
    try {
        return m_impl->resolve_redirect(url);
    } catch (const std::exception& failure) {
        m_impl->last.error = failure.what();
        return {};
    } catch (...) {
        m_impl->last.error = "unknown failure";
        return {};
    }
}

std::string web_client::http_get_bytes(const std::string& url)
{
    try {
        return m_impl->http_get_bytes(url);
    } catch (const std::exception& failure) {
        m_impl->last.error = failure.what();
        return {};
    } catch (...) {
        m_impl->last.error = "unknown failure";
        return {};
    }
}

std::stop_token web_client::stop_token() const
{
    return m_impl->token;
}

const request_outcome& web_client::last_outcome() const
{
    return m_impl->last;
}

void web_client::set_proxy(std::string proxy)
{
    m_impl->proxy = std::move(proxy);
}

const std::string& web_client::proxy() const
{
    return m_impl->proxy;
}

void web_client::refuse_requests(std::string why)
{
    m_impl->refusal = std::move(why);
}

bool web_client::load_cookie_file(const std::string& file, std::string& why)
{
    // curl skips a file it cannot open without a word, so the file is tried here first.
    std::ifstream in(file, std::ios::binary);
    char first = 0;
    std::error_code error;
    if (file.empty() || !in || (!in.get(first) && !in.eof()) ||
        std::filesystem::is_directory(file, error)) {
        why = CIKU_GBK("无法读取Cookie文件 ") + utf8_to_gbk_text(file);
        return false;
    }
    CURL* easy = m_impl->cookie_easy.get();
    if (!easy || curl_easy_setopt(easy, CURLOPT_COOKIEFILE, file.c_str()) != CURLE_OK) {
        why = CIKU_GBK("无法载入Cookie文件 ") + utf8_to_gbk_text(file);
        return false;
    }
    return true;
}

std::string proxy_without_credentials(const std::string& proxy)
{
    const auto authority = proxy.find("://");
    const size_t begin = authority == std::string::npos ? 0 : authority + 3;
    const size_t end = std::min(proxy.find('/', begin), proxy.size());
    const auto at = proxy.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < begin)
        return proxy;
    return proxy.substr(0, begin) + proxy.substr(at + 1);
}

} // namespace ciku
