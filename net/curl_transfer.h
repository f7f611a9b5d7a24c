// The libcurl machinery under web_client: the process-wide shares, one easy handle's set-up,
// the capture of a response's header block and body, and the driver that runs a transfer
// through a multi handle so that a stop request ends it at once.
//
// The shares may be used from any thread (their lock callbacks serialise them). An
// easy_handle, a response_capture and a transfer_driver belong to one web_client and are used
// by one thread at a time; only the driver's wake-up (from a stop request) comes from another
// thread.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "net/web_client.h"

namespace ciku::net_detail
{

// The share holding the process-wide cookie store and DNS cache, and one holding only DNS
// answers, for requests that must neither send nor keep shared cookies.
CURLSH* cookie_share();
CURLSH* plain_share();

struct easy_closer {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using easy_ptr = std::unique_ptr<CURL, easy_closer>;

struct url_closer {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using url_ptr = std::unique_ptr<CURLU, url_closer>;

struct slist_closer {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using slist_ptr = std::unique_ptr<curl_slist, slist_closer>;

// A new easy handle attached to the given share. With cookies, its cookie engine is on and
// works on the share's store; without, it neither sends nor keeps any cookie of its own.
easy_ptr make_easy(CURLSH* share, bool cookies);

// What a transfer received: the header block of the latest response (status line and header
// lines, each ended by CR LF, and the blank line), and the body unless it is discarded.
struct response_capture {
    std::string header_block;
    bool headers_complete = false; // the latest non-interim response's blank line has arrived
    std::string body;
    bool keep_body = true;
    int64_t max_body_bytes = 0;
};

// Sets what every request shares (the limits, no signals, HTTP and HTTPS only, no proxy from
// the environment, the callbacks that fill capture) and puts back the defaults of the
// options only some requests set (method, body, headers, redirects).
void prepare_easy(CURL* easy, const web_limits& limits, response_capture& capture);

// The bytes of a request target that cannot stand in a request line (controls, space, DEL and
// bytes above 0x7F) percent-encoded; everything else as written.
std::string escape_request_bytes(std::string_view target);

// Runs one transfer at a time on its own multi handle, whose connection cache keeps the
// client's connections alive between requests.
class transfer_driver
{
public:
    explicit transfer_driver(std::stop_token stop);
    ~transfer_driver();
    transfer_driver(const transfer_driver&) = delete;
    transfer_driver& operator=(const transfer_driver&) = delete;

    struct outcome {
        CURLcode code = CURLE_OK;
        bool stopped = false;     // a stop was requested before the transfer ended
        bool ended_early = false; // end_early said so before curl finished
    };

    // Runs the transfer of easy until it finishes, a stop is requested, or end_early (checked
    // whenever curl has worked on what arrived) returns true.
    outcome run(CURL* easy, const std::function<bool()>& end_early = {});

    bool stop_requested() const { return m_stop.stop_requested(); }

private:
    struct waker {
        CURLM* multi;
        void operator()() const noexcept { curl_multi_wakeup(multi); }
    };

    struct multi_closer {
        void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
    };

    // Declared before m_wake, so it outlives the wake-up that uses it.
    std::unique_ptr<CURLM, multi_closer> m_multi;
    std::stop_token m_stop;
    std::optional<std::stop_callback<waker>> m_wake;
};

} // namespace ciku::net_detail
