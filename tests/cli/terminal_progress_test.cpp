// ciku-cli's one-line progress display, seen through a pseudo-terminal: drawn over itself
// with each change, readable lines (reasons, messages) above it, cleared at the end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "cli/cli_view.h"
#include "text/charset.h"

namespace ciku::cli
{
namespace
{

// A pseudo-terminal in raw mode: what is written to its terminal side arrives unchanged on
// the other.
class pseudo_terminal
{
public:
    pseudo_terminal()
    {
        // If openpty fails, m_file stays null, and the tests check for that before use.
        if (::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0)
            return;
        termios mode{};
        ::tcgetattr(m_slave, &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(m_slave, TCSANOW, &mode);
        // The stream takes over the terminal side's descriptor, so the fclose in the destructor
        // closes it.
        m_file = ::fdopen(m_slave, "w");
    }
    ~pseudo_terminal()
    {
        if (m_file)
            std::fclose(m_file);
        if (m_master >= 0)
            ::close(m_master);
    }
    std::FILE* file() const { return m_file; }

    // Everything written so far and not read yet.
    std::string take()
    {
        std::string text;
        char buffer[4096];
        pollfd ready{m_master, POLLIN, 0};
        // The zero timeout takes only what has already arrived and never blocks, so take returns
        // as soon as nothing more is waiting.
        while (::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN)) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::FILE* m_file = nullptr;
};

// Carriage return, then the ANSI erase-to-end-of-line sequence: each redraw starts from an empty
// line.
const std::string redraw = "\r\033[K";

// at fills only the counters. A test that needs a wait or a reason sets those fields itself.
run_progress at(int domain, int domains, int page, int pages, int64_t rows)
{
    run_progress p;
    p.domain = domain;
    p.domains = domains;
    p.page = page;
    p.pages = pages;
    p.rows = rows;
    return p;
}

struct display_case {
    const char* name;
    std::function<void(cli_view&)> act;
    std::string shown; // UTF-8, as the terminal receives it
};

class terminal_display : public ::testing::TestWithParam<display_case>
{
};

// Each row starts from a display showing domain 1/2, page 1/3, no rows.
TEST_P(terminal_display, shows_the_state_on_one_line)
{
    pseudo_terminal terminal;
    ASSERT_NE(terminal.file(), nullptr);
    std::FILE* out = std::tmpfile();
    // Standard output goes to a temporary file and standard error to the terminal. A terminal as
    // the error stream is what brings the progress line, which the memory streams in the other
    // tests never get.
    cli_view view(cli_view_options{}, nullptr, out, terminal.file());
    view.report_progress(at(1, 2, 1, 3, 0));
    // take empties what has arrived so far, so each case's expectation holds only its own output.
    ASSERT_EQ(terminal.take(), redraw + "域名 1/2  第 1/3 页  已采集 0 条");

    GetParam().act(view);
    EXPECT_EQ(terminal.take(), GetParam().shown);
    std::fclose(out);
}

INSTANTIATE_TEST_SUITE_P(
    states, terminal_display,
    ::testing::Values(
        display_case{"a_row_redraws_in_place",
                     [](cli_view& v) { v.report_progress(at(1, 2, 1, 3, 1)); },
                     redraw + "域名 1/2  第 1/3 页  已采集 1 条"},
        display_case{"a_pause_shows_its_length",
                     [](cli_view& v) {
                         run_progress p = at(1, 2, 1, 3, 20);
                         p.state = run_progress::phase::waiting;
                         p.wait_seconds = 5;
                         v.report_progress(p);
                     },
                     redraw + "域名 1/2  第 1/3 页  已采集 20 条  等待 5 秒"},
        display_case{"the_next_domain", [](cli_view& v) { v.report_progress(at(2, 2, 0, 0, 20)); },
                     redraw + "域名 2/2  已采集 20 条"},
        display_case{"a_reason_goes_above_the_line_and_stays_on_it",
                     [](cli_view& v) {
                         v.report_reason(reason_code::no_rows, "3000 bytes", "http://a/1");
                         run_progress p = at(1, 2, 1, 3, 0);
                         p.reasons = 1;
                         p.reason = "3000 bytes";
                         v.report_progress(p);
                     },
                     redraw + "reason: no_rows 3000 bytes (http://a/1)\n" + redraw +
                         "域名 1/2  第 1/3 页  已采集 0 条" + redraw +
                         "域名 1/2  第 1/3 页  已采集 0 条  最近原因：3000 bytes"},
        display_case{"a_message_goes_above_the_line",
                     [](cli_view& v) { v.message(CIKU_GBK("请输入域名"), CIKU_GBK("提示")); },
                     redraw + "提示: 请输入域名\n" + redraw + "域名 1/2  第 1/3 页  已采集 0 条"},
        display_case{"the_end_clears_the_line", [](cli_view& v) { v.finish(); }, redraw}),
    [](const auto& row) { return std::string(row.param.name); });

// With events on, the terminal gets only the event line: no progress line and no clearing at the
// end.
TEST(terminal_display_off, with_events_the_terminal_gets_events_only)
{
    pseudo_terminal terminal;
    ASSERT_NE(terminal.file(), nullptr);
    std::FILE* out = std::tmpfile();
    cli_view view(cli_view_options{.events = true}, nullptr, out, terminal.file());
    view.report_progress(at(1, 1, 1, 1, 0));
    view.report_reason(reason_code::blocked, "HTTP 429", "");
    view.finish();
    EXPECT_EQ(terminal.take(), "reason\tblocked\tHTTP 429\n");
    std::fclose(out);
}

} // namespace
} // namespace ciku::cli
