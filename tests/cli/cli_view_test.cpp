// The printing view: the TSV on standard output, the event lines on standard error, and
// what a stop or a closed output does to them.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "cli/cli_view.h"
#include "text/charset.h"

namespace ciku::cli
{
namespace
{

// A FILE* whose bytes the test can read.
class captured_stream
{
public:
    // open_memstream points the stream at a growing buffer and writes its address and size back
    // into m_data and m_size. m_data and m_size are declared before m_file, so their initializers
    // run first and do not overwrite what open_memstream stores.
    captured_stream() : m_file(::open_memstream(&m_data, &m_size)) {}
    ~captured_stream()
    {
        // The stream is closed before the buffer is freed, because the stream still writes into
        // m_data until it is closed.
        std::fclose(m_file);
        std::free(m_data);
    }
    std::FILE* file() const { return m_file; }
    std::string text()
    {
        // The flush writes the buffered bytes into m_data and updates m_size, so the string holds
        // everything written so far.
        std::fflush(m_file);
        return std::string(m_data, m_size);
    }

private:
    char* m_data = nullptr;
    size_t m_size = 0;
    std::FILE* m_file;
};

// Each test's view writes its TSV into m_out and its event or readable lines into m_err, so the
// two can be checked apart.
class cli_view_test : public ::testing::Test
{
protected:
    // A null guard gives the view no stop request to watch.
    cli_view make_view(cli_view_options options, run_guard* guard = nullptr)
    {
        return cli_view(options, guard, m_out.file(), m_err.file());
    }

    captured_stream m_out;
    captured_stream m_err;
};

constexpr auto list = list_id::rank_words;

// The rows show three rules: each row is printed the first time it is set, tab, newline, carriage
// return and backslash are written as two-character escapes, and a short row is filled out to the
// column count with empty cells.
TEST_F(cli_view_test, rows_are_printed_as_tsv_with_the_headings_first)
{
    cli_view view = make_view({});
    view.clear_list(list, true);
    view.add_column(list, CIKU_GBK("关键词"), 50);
    view.add_column(list, "b", 50);
    view.add_column(list, "c", 50);
    EXPECT_EQ(m_out.text(), "") << "the headings wait for the first row";

    EXPECT_EQ(view.append_row(list), 0);
    view.set_row(list, 0, {CIKU_GBK("手机"), "a\tb", "c\\d"});
    // The traced example: "a\tb" comes out as a, backslash, t, b, and "c\\d" comes out with its
    // backslash doubled. The GBK text is printed as UTF-8.
    EXPECT_EQ(m_out.text(), "关键词\tb\tc\n手机\ta\\tb\tc\\\\d\n") << "printed as soon as set";

    EXPECT_EQ(view.append_row(list), 1);
    view.set_row(list, 1, {"two\nlines\r"});
    // Setting row 1 a second time prints nothing, which is why "set again" is missing from the
    // expected text.
    view.set_row(list, 1, {"set again"});
    // The one-cell row {"p"} is padded to three cells, giving "p\t\t".
    view.append_rows(list, {{"x", "y", "z"}, {"p"}});
    view.finish();
    EXPECT_EQ(m_out.text(),
              "关键词\tb\tc\n手机\ta\\tb\tc\\\\d\ntwo\\nlines\\r\t\t\nx\ty\tz\np\t\t\n");
}

TEST_F(cli_view_test, a_gbk_character_ending_in_a_backslash_byte_is_not_escaped)
{
    // 0x5C is the second byte of some GBK characters; it is no backslash once in UTF-8.
    const std::string gbk = "\x81\x5C";
    cli_view view = make_view({});
    view.add_column(list, "h", 50);
    // append_row returns the new row's index, which set_row then uses. The expected text is the
    // UTF-8 form with nothing escaped, so the 0x5C byte inside the GBK pair is not doubled.
    view.set_row(list, view.append_row(list), {gbk});
    EXPECT_EQ(m_out.text(), "h\n" + gbk_to_utf8(gbk) + "\n");
}

TEST_F(cli_view_test, a_list_never_set_up_prints_nothing_and_one_without_rows_its_headings)
{
    {
        cli_view view = make_view({});
        view.set_caption(control_id::hint_label, "x");
        view.message("m", "c");
        view.finish();
        // Captions, messages and a finish on a list that was never set up write nothing to
        // standard output.
        EXPECT_EQ(m_out.text(), "");
    }
    cli_view view = make_view({});
    view.clear_list(list, true);
    view.add_column(list, "a", 50);
    view.add_column(list, "b", 50);
    view.finish();
    // A second finish adds nothing, so the headings of a list without rows appear once.
    view.finish();
    EXPECT_EQ(m_out.text(), "a\tb\n");
}

TEST_F(cli_view_test, events_are_lines_on_standard_error_in_order)
{
    cli_view view = make_view({.events = true});
    view.set_caption(control_id::hint_label, CIKU_GBK("共25条"));
    view.set_caption(control_id::hint_label, CIKU_GBK("共25条"));
    view.set_caption(control_id::progress_label, "33.33%");
    view.set_caption(control_id::count_label, "not an event");
    view.message(CIKU_GBK("请输入域名"), CIKU_GBK("提示"));
    view.message("two\nlines\tand\\", "c");
    view.browse("http://www.example.com/");
    view.set_enabled(control_id::collect_button, false);
    view.set_focus(control_id::domain_box);
    // Only the hint and progress captions, messages and browse become events. A repeated caption
    // is repeated as an event. A message line gives the caption before the text, and its text is
    // escaped like a TSV cell.
    EXPECT_EQ(m_err.text(), "hint\t共25条\n"
                            "hint\t共25条\n"
                            "progress\t33.33%\n"
                            "message\t提示\t请输入域名\n"
                            "message\tc\ttwo\\nlines\\tand\\\\\n"
                            "browse\thttp://www.example.com/\n");
    EXPECT_EQ(m_out.text(), "");
    // The count caption produced no event but is still stored and can be read back.
    EXPECT_EQ(view.caption(control_id::count_label), "not an event");
}

TEST_F(cli_view_test, without_events_messages_are_still_readable)
{
    cli_view view = make_view({});
    view.set_caption(control_id::hint_label, "quiet off a terminal");
    view.message(CIKU_GBK("请输入域名"), CIKU_GBK("提示"));
    // Without events the hint caption prints nothing, and a message becomes "caption: text" on one
    // line.
    EXPECT_EQ(m_err.text(), "提示: 请输入域名\n");
}

TEST_F(cli_view_test, reasons_are_event_lines_in_order_and_readable_lines_without_events)
{
    {
        cli_view view = make_view({.events = true});
        view.set_caption(control_id::hint_label, "h");
        view.report_reason(reason_code::blocked, CIKU_GBK("HTTP 429\t重试"), "http://a/1");
        run_progress progress;
        progress.page = 1;
        view.report_progress(progress); // not an event: the events carry the labels' texts
        view.report_reason(reason_code::no_rows, CIKU_GBK("3000 字节"), "");
        view.message("m", "c");
        // A reason event carries the code's name and the escaped detail but not the URL.
        // report_progress adds no line.
        EXPECT_EQ(m_err.text(), "hint\th\n"
                                "reason\tblocked\tHTTP 429\\t重试\n"
                                "reason\tno_rows\t3000 字节\n"
                                "message\tc\tm\n");
    }
    captured_stream plain;
    // A fresh error stream keeps the first block's event lines out of this expectation.
    cli_view view(cli_view_options{}, nullptr, m_out.file(), plain.file());
    view.report_reason(reason_code::fetch_failed, "HTTP 500, 12 bytes", "http://a/2");
    view.report_progress(run_progress{});
    // Without events a reason is printed as "reason: code detail (url)".
    EXPECT_EQ(plain.text(), "reason: fetch_failed HTTP 500, 12 bytes (http://a/2)\n")
        << "off a terminal no progress line";
    EXPECT_EQ(m_out.text(), "");
}

TEST_F(cli_view_test, after_the_stop_nothing_more_is_printed)
{
    run_guard guard;
    cli_view view = make_view({.events = true, .keep_list = true}, &guard);
    view.add_column(list, "a", 50);
    view.set_row(list, view.append_row(list), {"before"});
    const int pending = view.append_row(list);
    // Every call below comes after the stop. None of them prints, including the finish and the
    // set_row on a row appended before the stop.
    guard.request_stop();

    // After the stop, append_row returns -1 instead of an index.
    EXPECT_EQ(view.append_row(list), -1);
    view.set_row(list, pending, {"after"});
    view.append_rows(list, {{"after"}});
    view.set_caption(control_id::hint_label, "after");
    view.message("after", "c");
    view.browse("after");
    view.report_reason(reason_code::fetch_failed, "after", "");
    view.finish();
    EXPECT_EQ(m_out.text(), "a\nbefore\n");
    EXPECT_EQ(m_err.text(), "");
}

TEST_F(cli_view_test, the_kept_list_is_the_final_list)
{
    cli_view view = make_view({.keep_list = true});
    view.clear_list(list, true);
    view.add_column(list, "a", 50);
    view.add_column(list, "b", 50);
    view.set_row(list, view.append_row(list), {"1", "2"});
    view.append_rows(list, {{"3", "4"}});
    const int last = view.append_row(list);
    view.set_row(list, last, {"5"});
    const list_snapshot snapshot = view.list();
    EXPECT_EQ(snapshot.headings, (std::vector<std::string>{"a", "b"}));
    // With keep_list the view keeps every row, and the short last row {"5"} is padded to the two
    // headings as {"5", ""}.
    EXPECT_EQ(snapshot.rows,
              (std::vector<std::vector<std::string>>{{"1", "2"}, {"3", "4"}, {"5", ""}}));
}

TEST(cli_view_output, a_closed_output_stops_printing_and_asks_for_the_stop_once)
{
    ::signal(SIGPIPE, SIG_IGN);
    // SIGPIPE is ignored, so a write to a pipe with no reader fails with EPIPE instead of ending
    // the test process.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]); // the reader has gone
    std::FILE* out = ::fdopen(fds[1], "w");
    std::FILE* err = std::tmpfile();
    int stops = 0;
    {
        cli_view view(cli_view_options{}, nullptr, out, err);
        view.on_output_closed([&stops] { ++stops; });
        view.add_column(list, "a", 50);
        // This first row, together with its heading, is the first write to the closed pipe.
        // output_closed is true right after it.
        view.set_row(list, view.append_row(list), {"1"});
        EXPECT_TRUE(view.output_closed());
        // The later rows neither print nor call the callback again.
        view.append_rows(list, {{"2"}, {"3"}});
    }
    // The count is taken after the view is destroyed, so it also covers anything the destructor
    // writes.
    EXPECT_EQ(stops, 1);
    std::fclose(out);
    std::fclose(err);
}

} // namespace
} // namespace ciku::cli
