// Real proxies for the suites that check how requests go out: Debian's tinyproxy (an HTTP
// proxy) and microsocks (a SOCKS5 proxy), each started on a free 127.0.0.1 port with its own
// temporary folder, and stopped when the object goes.
//
//     proxy_process socks(proxy_kind::socks5);
//     ASSERT_TRUE(socks.running()) << socks.why();
//     web.set_proxy(socks.address());                 // "socks5h://127.0.0.1:PORT"
//     ...
//     EXPECT_THAT(socks.log(), HasSubstr("connected to " + server.host()));
//
// Both run as the current user: tinyproxy, started as root without a User line, stays root
// (it warns and goes on), so CI's root user is fine. Their logs name every request they
// carry: tinyproxy writes "Request (file descriptor N): GET http://HOST/PATH HTTP/1.1",
// microsocks "client[N] 127.0.0.1: connected to HOST:PORT".
//
// One thread uses an object at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace ciku::testing
{

enum class proxy_kind { http, socks5 };

class proxy_process
{
public:
    // Starts the proxy; user and password, when given, are required of every client.
    explicit proxy_process(proxy_kind kind, std::string user = {}, std::string password = {});
    ~proxy_process();
    proxy_process(const proxy_process&) = delete;
    proxy_process& operator=(const proxy_process&) = delete;

    // True once the proxy accepts connections; else why() says what went wrong.
    bool running() const { return m_running; }
    const std::string& why() const { return m_why; }

    // "http://127.0.0.1:PORT" or "socks5h://127.0.0.1:PORT", with "user:password@" when the
    // proxy asks for them and with_credentials.
    std::string address(bool with_credentials = true) const;
    uint16_t port() const { return m_port; }

    // What the proxy has written to its log so far.
    std::string log() const;
    // Waits until the log holds text (count times); false after ten seconds.
    bool wait_for_log(const std::string& text, size_t count = 1) const;
    // How often text occurs in the log.
    size_t count_in_log(const std::string& text) const;

    // Ends the proxy and waits for it: its port then refuses connections.
    void stop();

private:
    proxy_kind m_kind;
    std::string m_user;
    std::string m_password;
    std::filesystem::path m_folder;
    std::filesystem::path m_log;
    uint16_t m_port = 0;
    pid_t m_pid = -1;
    bool m_running = false;
    std::string m_why;
};

// A 127.0.0.1 port that nothing listens on at the moment of asking.
uint16_t free_loopback_port();

} // namespace ciku::testing
