// The loopback fixture server: a listening socket on 127.0.0.1, an accept thread and one
// thread per connection. Plain POSIX sockets, so that bytes go out and come in exactly as
// they are on the wire.
#include "tests/support/fixture_server.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ciku::testing
{
namespace
{

// The 1 MiB cap that read_until gets for a request head and for each chunk-size or trailer line.
// The check runs before each read, so the buffer can pass it by up to one recv chunk before
// reading stops.
constexpr size_t max_head_bytes = 1 << 20;

// Only ASCII letters are folded, and other bytes must match exactly. The length check comes first,
// so std::equal never reads past the end of b.
bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Only spaces and tabs are stripped, not CR or LF. The result points into the caller's storage, so
// that storage must outlive it.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The name of a header line (before its ":"), or the whole line without one.
std::string_view line_name(std::string_view line)
{
    // When there is no colon, find returns npos and substr takes the whole line. For example,
    // "Host : x" gives "Host".
    return trim(line.substr(0, line.find(':')));
}

// The first matching line wins. Lines without a colon are skipped even when the whole line equals
// name. The value is trimmed, so "X:  a b " gives "a b".
std::optional<std::string> find_header(const std::vector<std::string>& lines, std::string_view name)
{
    for (const auto& line : lines) {
        auto colon = line.find(':');
        if (colon != std::string::npos && iequals(line_name(line), name))
            return std::string(trim(std::string_view(line).substr(colon + 1)));
    }
    return std::nullopt;
}

// Sends all bytes; false when the connection is gone.
bool send_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE,
        // which would end the test process. A partial send only drops the bytes already sent, and
        // the loop continues.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero return or any error other than EINTR is treated as a lost connection.
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Waits for the given time (forever when negative) unless the peer closes the connection or
// the server shuts it down first; true when the full time passed.
bool wait_on(int fd, std::chrono::milliseconds duration)
{
    // The poll asks only for peer hang-up, not for readable data, so bytes the client sends do not
    // end the wait. A shutdown from reset() shows up as POLLHUP, and the function returns false.
    auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        int timeout = -1;
        if (duration.count() >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return true;
            // Each poll is capped at one hour so the int cast cannot overflow, and the remaining
            // time is recomputed every round. For example, 90 minutes gives one 60-minute poll and
            // then one 30-minute poll.
            timeout = static_cast<int>(std::min<int64_t>(left.count(), 1000 * 60 * 60));
        }
        pollfd p{fd, POLLRDHUP, 0};
        int r = ::poll(&p, 1, timeout);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        // When r is 0 the poll timed out. The loop comes back, sees left <= 0 and reports that the
        // full time passed.
        if (r > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)))
            return false;
    }
}

// Reads from the socket into buffer until it holds at least size bytes.
bool read_at_least(int fd, std::string& buffer, size_t size)
{
    // recv may return more than was asked for. The surplus stays in buffer, which is how a
    // pipelined next request survives into the next loop of serve.
    char chunk[16384];
    while (buffer.size() < size) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<size_t>(n));
    }
    return true;
}

// Reads until buffer holds marker at or after from; its offset, or npos when the connection
// ended first or limit bytes came without it.
size_t read_until(int fd, std::string& buffer, std::string_view marker, size_t from, size_t limit)
{
    // Each round rescans from `from` and reads at least one more byte. When limit is exceeded or
    // the peer closes, the function gives up with npos.
    for (;;) {
        auto found = buffer.find(marker, from);
        if (found != std::string::npos)
            return found;
        if (buffer.size() > limit || !read_at_least(fd, buffer, buffer.size() + 1))
            return std::string::npos;
    }
}

// Reads a chunked body from the front of buffer (which then keeps what follows it).
bool read_chunked(int fd, std::string& buffer, std::string& body)
{
    for (;;) {
        // strtoul reads the chunk size as hex and stops at the first non-hex character. So
        // "1a;ext" means 26 bytes, and an unparsable line gives 0 and is taken as the last chunk.
        auto line_end = read_until(fd, buffer, "\r\n", 0, max_head_bytes);
        if (line_end == std::string::npos)
            return false;
        size_t size = std::strtoul(buffer.substr(0, line_end).c_str(), nullptr, 16);
        buffer.erase(0, line_end + 2);
        // A size of 0 marks the last chunk. The trailer lines after it are consumed and discarded,
        // and end == 0 means the blank line that closes the body was reached.
        if (size == 0) {
            // Trailer lines up to the blank line.
            for (;;) {
                auto end = read_until(fd, buffer, "\r\n", 0, max_head_bytes);
                if (end == std::string::npos)
                    return false;
                buffer.erase(0, end + 2);
                if (end == 0)
                    return true;
            }
        }
        // The extra 2 bytes are the CR LF that follows each chunk's data. They are erased without
        // being checked.
        if (!read_at_least(fd, buffer, size + 2))
            return false;
        body.append(buffer, 0, size);
        buffer.erase(0, size + 2);
    }
}

// The lambda owns the response and returns a copy for each request, so one registered response can
// answer any number of requests.
fixture_handler constant(fixture_response response)
{
    return [response = std::move(response)](const fixture_request&) { return response; };
}

} // namespace

std::optional<std::string> fixture_request::header(std::string_view name) const
{
    return find_header(header_lines, name);
}

// A separator goes only between lines. With no header lines the result is an empty string.
std::string fixture_request::header_block() const
{
    std::string block;
    for (const auto& line : header_lines) {
        if (!block.empty())
            block += "\r\n";
        block += line;
    }
    return block;
}

// Status 200 and "OK" come from the member defaults. The content type goes out as an ordinary
// header line.
fixture_response fixture_response::ok(std::string body, std::string content_type)
{
    fixture_response r;
    r.headers.push_back("Content-Type: " + content_type);
    r.body = std::move(body);
    return r;
}

fixture_response fixture_response::redirect(std::string location, int status)
{
    fixture_response r;
    r.status = status;
    // Any status other than 301 gets "Found", so redirect(x, 307) sends "307 Found".
    r.reason = status == 301 ? "Moved Permanently" : "Found";
    r.headers.push_back("Location: " + location);
    return r;
}

fixture_response fixture_response::not_found()
{
    fixture_response r;
    r.status = 404;
    r.reason = "Not Found";
    r.headers.push_back("Content-Type: text/plain");
    // No Content-Length line is set here; add_content_length supplies it when the response is
    // sent.
    r.body = "not found";
    return r;
}

// The connection is shared by the accept thread that creates it, its serve thread, reset() and
// join_finished(). The shared_ptr in the serve lambda keeps it alive after it leaves
// m_connections. finished is set under the lock once serve has closed the socket.
struct fixture_server::connection {
    int fd = -1; // guarded by the server's mutex; -1 once closed
    // This is the 1-based count since the last reset, copied into each request it carries.
    int number = 0;
    // This is m_generation at accept time. record() compares it with the current generation to
    // drop requests from before a reset.
    uint64_t generation = 0;
    bool finished = false;
    std::thread thread;
};

fixture_server& fixture_server::shared()
{
    // A function-local static is constructed once, thread-safely, on the first call, and destroyed
    // at program exit.
    static fixture_server server;
    return server;
}

fixture_server::fixture_server()
{
    // Port 0 lets the kernel pick a free port, which getsockname then reads back. SOCK_CLOEXEC
    // keeps the socket out of any child process a test starts.
    m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen_fd < 0)
        throw std::runtime_error("fixture_server: socket failed");
    int yes = 1;
    ::setsockopt(m_listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen_fd, 128) != 0) {
        ::close(m_listen_fd);
        throw std::runtime_error("fixture_server: bind or listen failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // The destructor writes to this pipe to wake the accept loop's poll, which would otherwise
    // wait forever.
    if (::pipe2(m_wake_pipe, O_CLOEXEC) != 0) {
        ::close(m_listen_fd);
        throw std::runtime_error("fixture_server: pipe failed");
    }
    // The thread starts only after every descriptor it polls exists.
    m_accept_thread = std::thread([this] { accept_loop(); });
}

fixture_server::~fixture_server()
{
    {
        std::lock_guard lock(m_mutex);
        // m_stopping is set under the lock before waking the loop. An accept racing with shutdown
        // then sees it and closes its socket instead of adding a connection that reset() would
        // miss.
        m_stopping = true;
    }
    char byte = 0;
    [[maybe_unused]] auto written = ::write(m_wake_pipe[1], &byte, 1);
    // Joining the accept thread before reset() ensures no connection appears after reset() has
    // drained the list.
    m_accept_thread.join();
    reset();
    ::close(m_listen_fd);
    ::close(m_wake_pipe[0]);
    ::close(m_wake_pipe[1]);
}

std::string fixture_server::host() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

std::string fixture_server::url(std::string_view target) const
{
    return "http://" + host() + std::string(target);
}

void fixture_server::on(std::string target, fixture_response response)
{
    on(std::move(target), constant(std::move(response)));
}

void fixture_server::on(std::string target, fixture_handler handler)
{
    std::lock_guard lock(m_mutex);
    // Assigning through operator[] replaces an earlier route for the same target.
    m_exact[std::move(target)] = route{std::move(handler)};
}

void fixture_server::on_prefix(std::string prefix, fixture_response response)
{
    on_prefix(std::move(prefix), constant(std::move(response)));
}

void fixture_server::on_prefix(std::string prefix, fixture_handler handler)
{
    std::lock_guard lock(m_mutex);
    m_prefix[std::move(prefix)] = route{std::move(handler)};
}

void fixture_server::on_default(fixture_response response)
{
    on_default(constant(std::move(response)));
}

void fixture_server::on_default(fixture_handler handler)
{
    std::lock_guard lock(m_mutex);
    m_default = route{std::move(handler)};
}

std::vector<fixture_request> fixture_server::requests() const
{
    std::lock_guard lock(m_mutex);
    // The copy is made under the lock, so callers can read it while connection threads keep
    // recording.
    return m_requests;
}

size_t fixture_server::request_count() const
{
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

bool fixture_server::wait_for_requests(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // The predicate is rechecked under the lock after each notify_all from record(), so spurious
    // wakeups are harmless. A count of 0 returns true at once.
    return m_changed.wait_for(lock, timeout, [&] { return m_requests.size() >= count; });
}

int fixture_server::connections() const
{
    std::lock_guard lock(m_mutex);
    return m_connection_count;
}

void fixture_server::reset()
{
    std::list<std::shared_ptr<connection>> old;
    {
        std::lock_guard lock(m_mutex);
        // The generation is bumped under the same lock that record() takes. Any request completed
        // by an old connection after this point is discarded.
        ++m_generation;
        m_exact.clear();
        m_prefix.clear();
        m_default.reset();
        m_requests.clear();
        m_connection_count = 0;
        // Shutting a socket down wakes its thread from any read, write or wait.
        for (auto& conn : m_connections)
            if (conn->fd >= 0)
                ::shutdown(conn->fd, SHUT_RDWR);
        // The threads are joined outside the lock, because each serve thread needs the lock to
        // finish. Connections accepted after the swap join the new, empty list.
        old.swap(m_connections);
    }
    for (auto& conn : old)
        if (conn->thread.joinable())
            conn->thread.join();
}

// Finished threads are reaped lazily here, on each new accept, so a long test binary does not
// build up dead threads. splice moves list nodes without copying the pointers.
void fixture_server::join_finished()
{
    std::list<std::shared_ptr<connection>> finished;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if ((*it)->finished)
                finished.splice(finished.end(), m_connections, it++);
            else
                ++it;
        }
    }
    for (auto& conn : finished)
        conn->thread.join();
}

void fixture_server::accept_loop()
{
    for (;;) {
        pollfd fds[2] = {{m_listen_fd, POLLIN, 0}, {m_wake_pipe[0], POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        // A readable wake pipe or a poll failure ends the loop. A failed accept is skipped so the
        // server keeps listening.
        if (r < 0 || (fds[1].revents & POLLIN))
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        join_finished();
        auto conn = std::make_shared<connection>();
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            ::close(fd);
            return;
        }
        conn->fd = fd;
        // The pre-increment makes the first connection after a reset number 1.
        conn->number = ++m_connection_count;
        conn->generation = m_generation;
        m_connections.push_back(conn);
        // The thread starts while the lock is held. This is safe because serve takes the lock only
        // in record and at its end.
        conn->thread = std::thread([this, conn] { serve(conn); });
    }
}

bool fixture_server::record(const std::shared_ptr<connection>& conn, fixture_request request)
{
    // notify_all below wakes wait_for_requests. A false return makes serve drop its connection.
    std::lock_guard lock(m_mutex);
    // A connection from before a reset records nothing into the next test.
    if (conn->generation != m_generation)
        return false;
    request.connection = conn->number;
    m_requests.push_back(std::move(request));
    m_changed.notify_all();
    return true;
}

fixture_response fixture_server::answer(const fixture_request& request) const
{
    fixture_handler handler;
    {
        std::lock_guard lock(m_mutex);
        if (auto exact = m_exact.find(request.target); exact != m_exact.end()) {
            handler = exact->second.handler;
        } else {
            size_t best = 0;
            // The longest matching prefix wins: "/a" and "/a/b" both match "/a/b/c", and "/a/b" is
            // chosen. The !handler test lets an empty prefix, of length 0, match every target.
            for (const auto& [prefix, r] : m_prefix) {
                if (request.target.starts_with(prefix) && (!handler || prefix.size() > best)) {
                    handler = r.handler;
                    best = prefix.size();
                }
            }
            if (!handler && m_default)
                handler = m_default->handler;
        }
    }
    return handler ? handler(request) : fixture_response::not_found();
}

void fixture_server::serve(const std::shared_ptr<connection>& conn)
{
    // buffer lives across loop rounds, so bytes already read past one request become the start of
    // the next.
    int fd = conn->fd;
    std::string buffer;
    for (;;) {
        // The request head. A first byte that cannot begin a request line (a TLS handshake,
        // say) is recorded as a request without method and ends the connection.
        if (!read_at_least(fd, buffer, 1))
            break;
        // An HTTP method starts with an uppercase ASCII letter. Anything else, such as a TLS
        // record, is recorded as its raw bytes.
        if (!(buffer[0] >= 'A' && buffer[0] <= 'Z')) {
            fixture_request garbage;
            garbage.head = buffer;
            record(conn, std::move(garbage));
            break;
        }
        // head_end is the offset of the CR that starts the blank line, and +4 keeps that blank
        // line in head.
        auto head_end = read_until(fd, buffer, "\r\n\r\n", 0, max_head_bytes);
        if (head_end == std::string::npos)
            break;
        fixture_request request;
        request.head = buffer.substr(0, head_end + 4);
        buffer.erase(0, head_end + 4);

        std::string_view head(request.head);
        auto first_end = head.find("\r\n");
        std::string_view request_line = head.substr(0, first_end);
        // sp1 is the first space and sp2 is the last, so the target keeps any spaces between them.
        // A line with a single space has sp1 == sp2 and ends the connection unrecorded.
        auto sp1 = request_line.find(' ');
        auto sp2 = request_line.rfind(' ');
        if (sp1 == std::string_view::npos || sp2 == sp1)
            break;
        request.method = std::string(request_line.substr(0, sp1));
        request.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
        request.version = std::string(request_line.substr(sp2 + 1));
        // The loop stops at head_end + 2 so the blank line is not stored. For "GET /
        // HTTP/1.1\r\nHost: h\r\n\r\n", first_end is 14 and head_end is 23, so the one line read
        // is "Host: h" from offset 16.
        for (size_t pos = first_end + 2; pos < head_end + 2;) {
            auto end = head.find("\r\n", pos);
            request.header_lines.emplace_back(head.substr(pos, end - pos));
            pos = end + 2;
        }

        // The body.
        if (auto expect = request.header("Expect"); expect && iequals(*expect, "100-continue"))
            if (!send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
                break;
        auto encoding = request.header("Transfer-Encoding");
        // chunked framing takes priority over Content-Length. With neither header the body is
        // empty, and a non-numeric length parses as 0.
        if (encoding && iequals(*encoding, "chunked")) {
            if (!read_chunked(fd, buffer, request.body))
                break;
        } else if (auto length = request.header("Content-Length")) {
            size_t size = std::strtoull(length->c_str(), nullptr, 10);
            if (!read_at_least(fd, buffer, size))
                break;
            request.body = buffer.substr(0, size);
            buffer.erase(0, size);
        }

        auto connection_header = request.header("Connection");
        // HTTP/1.1 stays open unless the value is exactly "close", ignoring case. Other versions
        // stay open only with exactly "keep-alive".
        bool keep_alive = request.version == "HTTP/1.1"
                              ? !(connection_header && iequals(*connection_header, "close"))
                              : (connection_header && iequals(*connection_header, "keep-alive"));

        // The request is recorded before its handler runs, so a test can see it even when the
        // response is delayed or hangs.
        if (!record(conn, request))
            break;
        fixture_response response;
        try {
            response = answer(request);
        } catch (...) {
            // A handler that throws gets a 500 response carrying not_found's body and
            // Content-Type.
            response = fixture_response::not_found();
            response.status = 500;
            response.reason = "Handler Failed";
        }

        // If the client leaves during the delay, nothing is sent and the connection ends.
        if (response.delay.count() > 0 && !wait_on(fd, response.delay))
            break;
        if (response.hang) {
            // This waits until the client hangs up or reset() shuts the socket down.
            wait_on(fd, std::chrono::milliseconds(-1));
            break;
        }
        // keep_alive and close_connection still decide whether the connection continues after raw
        // bytes.
        if (response.raw) {
            if (!send_all(fd, *response.raw))
                break;
        } else {
            std::string out =
                response.status_line.empty()
                    ? "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason
                    : response.status_line;
            out += "\r\n";
            bool has_length = false;
            bool has_connection = false;
            for (const auto& line : response.headers) {
                out += line;
                out += "\r\n";
                auto name = line_name(line);
                // Transfer-Encoding counts as framing too, so a chunked response gets no
                // conflicting length. A line without a colon is matched by its whole text.
                has_length = has_length || iequals(name, "Content-Length") ||
                             iequals(name, "Transfer-Encoding");
                has_connection = has_connection || iequals(name, "Connection");
            }
            // The length is the full body size even when cut_after shortens what is sent. For
            // example, a 100-byte body with cut_after 40 announces 100, sends 40, then closes.
            if (response.add_content_length && !has_length)
                out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
            // A request that did not ask to keep its connection (HTTP/1.0) is told that it is
            // closed, as a real server does, so that the client does not send its next request
            // into it. close_connection alone sends the headers exactly as given.
            if (!keep_alive && !has_connection)
                out += "Connection: close\r\n";
            out += "\r\n";
            if (response.hang_after_headers) {
                if (send_all(fd, out))
                    wait_on(fd, std::chrono::milliseconds(-1));
                break;
            }

            std::string_view body(response.body);
            // When cut_after is at or beyond the body size, there is no cut and the connection may
            // stay open.
            bool cut = response.cut_after && *response.cut_after < body.size();
            if (cut)
                body = body.substr(0, *response.cut_after);
            // Without pieces, the headers and body go out together in one send_all.
            if (response.body_piece == 0) {
                out.append(body);
                if (!send_all(fd, out))
                    break;
            } else {
                if (!send_all(fd, out))
                    break;
                bool gone = false;
                // body_interval is waited before every piece, including the first, and substr
                // clamps the last piece. For example, 10 bytes in pieces of 4 go out as 4, 4 and
                // 2.
                for (size_t pos = 0; pos < body.size() && !gone; pos += response.body_piece) {
                    gone = !wait_on(fd, response.body_interval) ||
                           !send_all(fd, body.substr(pos, response.body_piece));
                }
                if (gone)
                    break;
            }
            if (cut)
                break;
        }
        if (!keep_alive || response.close_connection)
            break;
    }

    // The close happens under the lock so that reset() never calls shutdown on a descriptor number
    // that has already been closed. fd = -1 tells reset() the socket is gone, and finished lets
    // join_finished reap this thread.
    std::lock_guard lock(m_mutex);
    ::close(conn->fd);
    conn->fd = -1;
    conn->finished = true;
}

} // namespace ciku::testing
