// The fixture server itself, seen from a raw socket: responses go out byte for byte, requests
// are recorded as sent, connections are kept or closed as HTTP/1.1 and 1.0 clients expect, and
// a reset ends a hanging response.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "tests/support/fixture_test.h"

namespace ciku
{
namespace
{

using testing::fixture_response;

// A blocking client socket to the server; reads give up after 10 s so a fault fails the test.
class raw_client
{
public:
    // Opens a TCP socket to the loopback address at the given port and connects at once. A failed
    // connect is only recorded in m_connected and does not throw, so tests that need the
    // connection assert connected() first.
    explicit raw_client(uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // With this receive timeout a recv on a server that neither sends nor closes fails after
        // 10 s instead of blocking, and read() then returns what it has.
        timeval timeout{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // htons and htonl put the port and the address in network byte order, as sockaddr_in
        // requires.
        address.sin_port = htons(port);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // Closing the descriptor ends the connection on the server's side as well.
    ~raw_client() { ::close(m_fd); }

    bool connected() const { return m_connected; }
    // MSG_NOSIGNAL makes a send on a connection the server already closed return an error instead
    // of raising SIGPIPE, which would end the whole test process.
    void send(std::string_view bytes) { ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // Reads until count bytes are in, or until the server closes the connection.
    std::string read(size_t count = SIZE_MAX)
    {
        std::string in;
        char chunk[4096];
        // Each recv asks for no more than the bytes still missing, so read(n) never takes bytes of
        // a following response. With count 70, one recv asks for 70, not 4096. With the default
        // SIZE_MAX it reads until the server closes.
        while (in.size() < count) {
            ssize_t n = ::recv(m_fd, chunk, std::min(sizeof chunk, count - in.size()), 0);
            // Zero is an orderly close, and a negative value is an error or the receive timeout;
            // both end the read with whatever has arrived.
            if (n <= 0)
                break;
            in.append(chunk, static_cast<size_t>(n));
        }
        return in;
    }

private:
    // Stays -1 until the constructor assigns the socket.
    int m_fd = -1;
    bool m_connected = false;
};

// The base fixture provides server(), whose routes and request record the tests use.
class fixture_server_test : public testing::fixture_test
{
};

TEST_F(fixture_server_test, response_goes_out_byte_for_byte_and_request_is_recorded_as_sent)
{
    fixture_response response;
    // The status line goes out exactly as given, with a 1.0 version and a code the server does not
    // check.
    response.status_line = "HTTP/1.0 299 Odd";
    // Repeated header names with different case and spacing: the expected reply shows them kept in
    // order, unmerged and unnormalised.
    response.headers = {"Location: /a", "location:/b", "Set-Cookie: x"};
    // The length 3 has to be given, because the literal holds a NUL and would otherwise be cut at
    // "a".
    response.body = std::string("a\0b", 3);
    // Closing after the reply lets client.read() without a count end at the close instead of at
    // the 10 s timeout.
    response.close_connection = true;
    server().on("/x?q=1", response);

    raw_client client(server().port());
    ASSERT_TRUE(client.connected());
    client.send("POST /x?q=1 HTTP/1.1\r\nhost: h\r\nX-B:  2 \r\nContent-Length: 4\r\n\r\nbody");
    // The server adds only Content-Length, here 3, after the given headers, and no other header.
    EXPECT_EQ(client.read(), "HTTP/1.0 299 Odd\r\nLocation: /a\r\nlocation:/b\r\n"
                             "Set-Cookie: x\r\nContent-Length: 3\r\n\r\n" +
                                 response.body);

    auto requests = server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/x?q=1");
    EXPECT_EQ(requests[0].version, "HTTP/1.1");
    // header_lines keep each line's original case and spacing.
    EXPECT_EQ(requests[0].header_lines,
              (std::vector<std::string>{"host: h", "X-B:  2 ", "Content-Length: 4"}));
    // The header lookup ignores the name's case and trims the value, so "X-B:  2 " gives "2".
    EXPECT_EQ(requests[0].header("x-b"), "2");
    EXPECT_EQ(requests[0].body, "body");
    // Connections are numbered from 1, counting from the start of the test.
    EXPECT_EQ(requests[0].connection, 1);
}

TEST_F(fixture_server_test, keeps_http_1_1_connections_and_closes_http_1_0_ones)
{
    server().on("/a", fixture_response::ok("A"));
    // This is what fixture_response::ok("A") puts on the wire: a 1.1 status line, a text/html type
    // and the length.
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1\r\n\r\nA";
    {
        raw_client client(server().port());
        // All three requests share one socket. Reading exactly reply.size() bytes is needed
        // because the server keeps the connection open, and a read to the close would wait for the
        // timeout.
        for (int i = 0; i < 3; ++i) {
            client.send("GET /a HTTP/1.1\r\nHost: h\r\n\r\n");
            EXPECT_EQ(client.read(reply.size()), reply);
        }
    }
    // The three requests on one socket count as a single connection.
    EXPECT_EQ(server().connections(), 1);

    raw_client old(server().port());
    // A 1.0 request without keep-alive on a target with no route gets a 404, then the server
    // closes.
    old.send("GET /missing HTTP/1.0\r\n\r\n");
    // Read to the end: only a closed connection ends the read.
    EXPECT_TRUE(old.read().starts_with("HTTP/1.1 404 Not Found\r\n"));
    EXPECT_EQ(server().connections(), 2);
    // The new socket is numbered 2, and the request records that number.
    EXPECT_EQ(server().requests().back().connection, 2);
}

TEST_F(fixture_server_test, reset_ends_a_hanging_response_and_forgets_the_test)
{
    fixture_response hang;
    // A hanging response is never sent, and the connection stays open.
    hang.hang = true;
    server().on("/hang", hang);
    raw_client client(server().port());
    client.send("GET /hang HTTP/1.1\r\nHost: h\r\n\r\n");
    // Waiting until the request is recorded makes the reset land while the response hangs, not
    // before the request arrives.
    ASSERT_TRUE(server().wait_for_requests(1));

    // The reset closes open connections and clears recorded requests, the connection count and the
    // routes.
    server().reset();
    EXPECT_EQ(client.read(), ""); // closed without a byte
    EXPECT_EQ(server().request_count(), 0u);
    // The connection count starts again from zero after the reset.
    EXPECT_EQ(server().connections(), 0);

    // The route went with the reset.
    raw_client next(server().port());
    // HTTP/1.0 makes the server close after the 404, which ends the read.
    next.send("GET /hang HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(next.read().starts_with("HTTP/1.1 404"));
}

TEST_F(fixture_server_test, routes_by_exact_target_then_longest_prefix_then_default)
{
    server().on("/p/exact", fixture_response::ok("exact"));
    server().on_prefix("/p/", fixture_response::ok("short"));
    server().on_prefix("/p/long", fixture_response::ok("long"));
    server().on_default(fixture_response::ok("default"));
    // Each target gets a fresh 1.0 connection, is read to the close, and gives back the text after
    // the blank line that ends the headers.
    auto body_of = [&](const std::string& target) {
        raw_client client(server().port());
        client.send("GET " + target + " HTTP/1.0\r\n\r\n");
        std::string reply = client.read();
        return reply.substr(reply.find("\r\n\r\n") + 4);
    };
    EXPECT_EQ(body_of("/p/exact"), "exact");
    // An exact route matches the whole target, query included, so "/p/exact?x" falls to the
    // prefixes, where only "/p/" matches.
    EXPECT_EQ(body_of("/p/exact?x"), "short");
    // Both "/p/" and "/p/long" are prefixes of "/p/longer"; the longer one answers.
    EXPECT_EQ(body_of("/p/longer"), "long");
    // No exact route and no prefix matches "/q", so the default answers.
    EXPECT_EQ(body_of("/q"), "default");
}

} // namespace
} // namespace ciku
