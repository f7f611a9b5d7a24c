// libcurl set-up shared by the requests of web_client: global initialisation, the two
// process-wide shares, the callbacks that capture a response and the multi-handle driver.
#include "net/curl_transfer.h"

#include <algorithm>

#include <array>
#include <mutex>

namespace ciku
{
namespace
{

// A share and the locks its lock callbacks take, one mutex per kind of shared data.
struct locked_share {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user)
{
    static_cast<locked_share*>(user)->locks[data].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user)
{
    static_cast<locked_share*>(user)->locks[data].unlock();
}

void make_share(locked_share& s, bool cookies)
{
    s.share = curl_share_init();
    curl_share_setopt(s.share, CURLSHOPT_LOCKFUNC, lock_share);
    curl_share_setopt(s.share, CURLSHOPT_UNLOCKFUNC, unlock_share);
    curl_share_setopt(s.share, CURLSHOPT_USERDATA, &s);
    curl_share_setopt(s.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(s.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    if (cookies)
        curl_share_setopt(s.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

// Live for the whole process: clients on threads that outlast main's return may still use
// them, so they are never cleaned up.
locked_share g_cookie_share;
locked_share g_plain_share;
std::once_flag g_init_once;

} // namespace

void web_global_init()
{
    std::call_once(g_init_once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        make_share(g_cookie_share, true);
        make_share(g_plain_share, false);
    });
}

namespace net_detail
{
namespace
{

size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto& capture = *static_cast<response_capture*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new response (after an interim one or a redirect): its headers replace the last.
        capture.header_block.clear();
        capture.headers_complete = false;
    } else if (capture.headers_complete) {
        return n; // trailers after a chunked body are not part of the header block
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    // A CR inside a line is no line end (curl splits at LF only): it becomes a space, so it
    // reaches no header value.
    const size_t line_start = capture.header_block.size();
    capture.header_block.append(line);
    std::replace(capture.header_block.begin() + static_cast<std::ptrdiff_t>(line_start),
                 capture.header_block.end(), '\r', ' ');
    capture.header_block.append("\r\n");
    if (line.empty()) {
        long status = 0;
        // The status line is the block's first line: "HTTP/1.1 100 Continue".
        auto space = capture.header_block.find(' ');
        if (space != std::string::npos)
            status = std::strtol(capture.header_block.c_str() + space + 1, nullptr, 10);
        if (status >= 200 || status == 0)
            capture.headers_complete = true;
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto& capture = *static_cast<response_capture*>(user);
    size_t n = size * count;
    if (!capture.keep_body)
        return n;
    if (static_cast<int64_t>(capture.body.size() + n) > capture.max_body_bytes)
        return 0; // ends the transfer with a write error
    capture.body.append(data, n);
    return n;
}

} // namespace

CURLSH* cookie_share()
{
    web_global_init();
    return g_cookie_share.share;
}

CURLSH* plain_share()
{
    web_global_init();
    return g_plain_share.share;
}

easy_ptr make_easy(CURLSH* share, bool cookies)
{
    easy_ptr easy(curl_easy_init());
    if (easy) {
        curl_easy_setopt(easy.get(), CURLOPT_SHARE, share);
        // The empty file name loads nothing; it only switches the engine on.
        if (cookies)
            curl_easy_setopt(easy.get(), CURLOPT_COOKIEFILE, "");
    }
    return easy;
}

void prepare_easy(CURL* easy, const web_limits& limits, response_capture& capture)
{
    // No curl_easy_reset: it would switch the cookie engine off. Instead every option that
    // some request sets is set here, to the value a request that does not use it needs.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(-1));
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L); // after POSTFIELDS, which selects POST
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_DEFAULT_PROTOCOL, nullptr);
    curl_easy_setopt(easy, CURLOPT_PROXYTYPE, long(CURLPROXY_HTTP));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(limits.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long(limits.low_speed_time.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(limits.total_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, limits.max_redirects);
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits.max_body_bytes));
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // An empty proxy keeps curl from taking one from the environment.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &capture);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &capture);
    capture.max_body_bytes = limits.max_body_bytes;
}

std::string escape_request_bytes(std::string_view target)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(target.size());
    for (unsigned char c : target) {
        if (c <= 0x20 || c >= 0x7F) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

transfer_driver::transfer_driver(std::stop_token stop) : m_stop(std::move(stop))
{
    web_global_init();
    m_multi.reset(curl_multi_init());
    // Registered after the multi handle exists: a stop requested already runs it at once.
    m_wake.emplace(m_stop, waker{m_multi.get()});
}

transfer_driver::~transfer_driver()
{
    // Unregistering waits for a wake-up that is running on another thread; the multi handle
    // goes after it.
    m_wake.reset();
}

transfer_driver::outcome transfer_driver::run(CURL* easy, const std::function<bool()>& end_early)
{
    outcome result;
    if (m_stop.stop_requested()) {
        result.stopped = true;
        result.code = CURLE_ABORTED_BY_CALLBACK;
        return result;
    }
    if (!m_multi || curl_multi_add_handle(m_multi.get(), easy) != CURLM_OK) {
        result.code = CURLE_FAILED_INIT;
        return result;
    }
    for (;;) {
        int running = 0;
        if (curl_multi_perform(m_multi.get(), &running) != CURLM_OK) {
            result.code = CURLE_FAILED_INIT;
            break;
        }
        bool finished = false;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi.get(), &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                finished = true;
                result.code = message->data.result;
            }
        }
        if (finished)
            break;
        if (m_stop.stop_requested()) {
            result.stopped = true;
            result.code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (end_early && end_early()) {
            result.ended_early = true;
            break;
        }
        // Returns on socket activity, on curl's own next time-out, or on a stop's wake-up.
        if (curl_multi_poll(m_multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) {
            result.code = CURLE_FAILED_INIT;
            break;
        }
    }
    // Removing an unfinished transfer closes its connection; a finished one goes back to the
    // connection cache for the next request.
    curl_multi_remove_handle(m_multi.get(), easy);
    return result;
}

} // namespace net_detail
} // namespace ciku
