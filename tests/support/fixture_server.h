// A loopback HTTP server for the suites that fetch: tests register canned responses, the code
// under test fetches from 127.0.0.1, and the tests read back every request exactly as it
// arrived.
//
// Unlike a general HTTP server library it keeps bytes as they are on the wire: the request
// header lines come back in the order and spelling the client sent, and a response's header
// lines go out exactly as given (two Location lines, Set-Cookie lines without ";", a header
// block of any size), with any body bytes, NULs included. It can also misbehave on purpose:
// a delay before the response, a slow body, a connection cut part-way, a response that never
// comes.
//
// Usage (GoogleTest; see fixture_test.h for a base class that resets before each test):
//
//     auto& server = fixture_server::shared();          // started once per test binary
//     server.reset();                                    // between tests
//     server.on("/a?x=1", fixture_response::ok("<html>hi</html>"));
//     server.on("/moved", fixture_response::redirect("/a?x=1"));
//     fetch("http://" + server.host() + "/moved");
//     auto requests = server.requests();                 // every request, in arrival order
//     EXPECT_EQ(requests[0].header_lines[0], "Host: " + server.host());
//
// Thread rules: every member may be called from any thread at once. Handlers run on the
// server's connection threads (one thread per connection), outside the server's lock.
// HTTP/1.1 connections are kept alive as clients expect: a connection closes when the request
// asks for it ("Connection: close", or HTTP/1.0 without "Connection: keep-alive"), when the
// response says so (close_connection) or when reset() is called.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ciku::testing
{

// One request as the server received it.
struct fixture_request {
    std::string method;  // "GET", "POST"; empty for a connection that did not speak HTTP
    std::string target;  // as in the request line: "/a/b?x=1", or "http://h/x" from a proxy client
    std::string version; // "HTTP/1.1", "HTTP/1.0"
    std::vector<std::string> header_lines; // exactly as sent, in order, without CR LF
    std::string body;                      // the body bytes (chunked bodies decoded)
    // The raw request head: request line and header lines with their CR LFs and the blank line.
    // For a connection that did not speak HTTP (e.g. a TLS handshake), its first bytes.
    std::string head;
    int connection = 0; // 1-based number (since the last reset) of the connection it came on

    // The value of the first header line with this name (ASCII case ignored), with spaces and
    // tabs trimmed; std::nullopt when no line has that name.
    std::optional<std::string> header(std::string_view name) const;
    // The header lines joined by CR LF, without a CR LF at the end.
    std::string header_block() const;
};

// A canned response and how to deliver it.
struct fixture_response {
    int status = 200;
    std::string reason = "OK";
    // When not empty, sent instead of "HTTP/1.1 <status> <reason>" (no CR LF: it is added).
    std::string status_line;
    // Raw header lines, without CR LF, sent exactly in this order and spelling.
    std::vector<std::string> headers;
    std::string body; // any bytes

    // Appends "Content-Length: <body size>" after the given lines, unless one of them already
    // names Content-Length or Transfer-Encoding. Turn it off to send a body whose end is the
    // closing of the connection (set close_connection too).
    bool add_content_length = true;
    // Closes the connection once the response is sent.
    bool close_connection = false;

    // When set, exactly these bytes are sent instead of status line, headers and body (nothing
    // is added); the connection stays open unless close_connection is set.
    std::optional<std::string> raw;

    // A pause before anything of the response is sent.
    std::chrono::milliseconds delay{0};
    // A slow body: pieces of body_piece bytes with body_interval before each piece (0: the
    // whole body at once).
    size_t body_piece = 0;
    std::chrono::milliseconds body_interval{0};
    // Cuts the connection after this many body bytes have been sent (the rest never comes).
    std::optional<size_t> cut_after;
    // Sends nothing at all; the connection stays silent until the client leaves or the server
    // is reset.
    bool hang = false;
    // Sends status line and headers, then stays silent as with hang.
    bool hang_after_headers = false;

    // 200 with a Content-Type line and the body.
    static fixture_response ok(std::string body, std::string content_type = "text/html");
    // A redirect with one Location line and an empty body.
    static fixture_response redirect(std::string location, int status = 302);
    // The answer for an unregistered target: 404 "Not Found" with a short body.
    static fixture_response not_found();
};

using fixture_handler = std::function<fixture_response(const fixture_request&)>;

class fixture_server
{
public:
    // The one server of this test binary, started on first use on a free 127.0.0.1 port.
    static fixture_server& shared();

    // A server of its own on a free port (most tests use shared()).
    fixture_server();
    ~fixture_server();
    fixture_server(const fixture_server&) = delete;
    fixture_server& operator=(const fixture_server&) = delete;

    // "127.0.0.1:PORT".
    std::string host() const;
    uint16_t port() const { return m_port; }
    // "http://127.0.0.1:PORT" followed by target.
    std::string url(std::string_view target = "/") const;

    // Routes. A request is answered by the route for its exact target (path and query as in
    // the request line) if there is one, else by the longest matching prefix route, else by the
    // default route, else by fixture_response::not_found(). Registering a target again
    // replaces its route.
    void on(std::string target, fixture_response response);
    void on(std::string target, fixture_handler handler);
    void on_prefix(std::string prefix, fixture_response response);
    void on_prefix(std::string prefix, fixture_handler handler);
    void on_default(fixture_response response);
    void on_default(fixture_handler handler);

    // Every request received since the last reset, in arrival order. A request is recorded as
    // soon as its body is in, before its response is sent.
    std::vector<fixture_request> requests() const;
    size_t request_count() const;
    // Waits until at least count requests have been recorded; false on time-out.
    bool wait_for_requests(size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Connections accepted since the last reset (keep-alive reuse shows as fewer connections
    // than requests).
    int connections() const;

    // Drops every route, recorded request and open connection (a hanging response ends), and
    // sets the connection count to 0. Returns once the old connections' threads have ended.
    void reset();

private:
    struct connection;
    struct route {
        fixture_handler handler;
    };

    void accept_loop();
    void serve(const std::shared_ptr<connection>& conn);
    fixture_response answer(const fixture_request& request) const;
    bool record(const std::shared_ptr<connection>& conn, fixture_request request);
    void join_finished();

    int m_listen_fd = -1;
    int m_wake_pipe[2] = {-1, -1};
    uint16_t m_port = 0;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<std::string, route, std::less<>> m_exact;
    std::map<std::string, route, std::less<>> m_prefix;
    std::optional<route> m_default;
    std::vector<fixture_request> m_requests;
    std::list<std::shared_ptr<connection>> m_connections;
    int m_connection_count = 0;
    uint64_t m_generation = 0;
    bool m_stopping = false;
    std::thread m_accept_thread;
};

} // namespace ciku::testing
