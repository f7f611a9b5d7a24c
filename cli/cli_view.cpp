/*
 * Implements the run's view for the command line. The run reads text and ticked from values set
 * beforehand, and its list writes become tab-separated UTF-8 lines on out, with the headings
 * printed once before the first row. Every call from the run goes through effect, which holds the
 * mutex and runs under run_guard::act when a guard is set, and afterwards reports a closed output
 * once through the on_output_closed callback. Messages, reasons and browse go to err, as plain
 * lines or as tab-separated event lines. Hint and progress captions redraw a status line on err
 * when err is a terminal.
 */
#include "cli/cli_view.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "library/list_export.h"
#include "text/charset.h"

namespace ciku::cli
{

namespace
{

// What a byte of a field is: 0 copied as it is, 1 outside ASCII, else the letter of its
// escape.
constexpr std::array<char, 256> byte_kinds = [] {
    // Bytes 0x80 to 0xFF get 1 and the four escaped bytes get their escape letter, so '\t' maps to
    // 't'; every other entry stays 0.
    std::array<char, 256> kinds{};
    for (int b = 0x80; b < 0x100; ++b)
        kinds[static_cast<size_t>(b)] = 1;
    kinds['\\'] = '\\';
    kinds['\t'] = 't';
    kinds['\n'] = 'n';
    kinds['\r'] = 'r';
    return kinds;
}();

char kind_of(char c)
{
    // The cast to unsigned char makes bytes above 0x7F index 128 to 255 instead of a negative
    // position.
    return byte_kinds[static_cast<unsigned char>(c)];
}

// True when a byte of the eight in word is outside ASCII or one of \\ \t \n \r.
bool word_needs_care(uint64_t word)
{
    // Zero-byte test: word ^ (ones * byte) has a zero lane wherever word holds byte. Subtracting
    // ones borrows that lane to 0xFF, and & ~differs drops lanes whose high bit was already set,
    // so the result is nonzero exactly when some lane matches. For '\t' (0x09), a matching lane
    // goes 0x00 to 0xFF and keeps its high bit.
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    auto has = [word](unsigned char byte) {
        const uint64_t differs = word ^ (ones * byte);
        return ((differs - ones) & ~differs & highs) != 0;
    };
    return (word & highs) != 0 || has('\\') || has('\t') || has('\n') || has('\r');
}

// The first position from i on whose byte is not copied as it is (text.size() when none).
// Most fields have none: they are skipped eight bytes at a time.
size_t next_special(std::string_view text, size_t i)
{
    // Whole words are tested first. The loop stops at the first word holding something special,
    // and the byte loop below then finds the exact position in that word or in a tail shorter than
    // eight bytes.
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        // memcpy reads the eight bytes without any alignment requirement on text.data() + i.
        std::memcpy(&word, text.data() + i, 8);
        if (word_needs_care(word))
            break;
    }
    // For "ab\tc", which is shorter than eight bytes, the word loop is skipped and this loop stops
    // at 2.
    while (i < text.size() && kind_of(text[i]) == 0)
        ++i;
    return i;
}

// Appends a UTF-8 text to out, escaped as a field.
void append_escaped(std::string& out, std::string_view utf8)
{
    // done is where the stretch not yet copied to out begins.
    size_t done = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const char kind = kind_of(utf8[i]);
        // Kinds 0 and 1 are copied unchanged, so UTF-8 bytes pass through and only the four
        // escaped bytes break a stretch.
        if (kind <= 1)
            continue;
        // For "a\tb", i = 1 copies "a", then appends backslash and 't' and sets done to 2; the
        // final append adds "b".
        out.append(utf8, done, i - done);
        out += '\\';
        out += kind;
        done = i + 1;
    }
    out.append(utf8, done, utf8.size() - done);
}

// Appends a GBK text to out as an escaped UTF-8 field. The conversion comes first: a GBK
// character's second byte may be a backslash. ASCII text is the same in both, and is escaped
// in the same pass that finds it is ASCII.
void append_field(std::string& out, const std::string& gbk)
{
    // start marks where this field's output begins, so that an escaped ASCII prefix can be
    // discarded if a non-ASCII byte turns up later.
    const size_t start = out.size();
    size_t done = 0;
    // Each step jumps straight to the next byte whose kind is not 0.
    for (size_t i = next_special(gbk, 0); i < gbk.size(); i = next_special(gbk, i + 1)) {
        const char kind = kind_of(gbk[i]);
        if (kind == 1) {
            // The output of this field so far is dropped, and the whole text is converted and
            // escaped again from its first byte.
            out.resize(start);
            append_escaped(out, gbk_to_utf8(gbk));
            return;
        }
        out.append(gbk, done, i - done);
        out += '\\';
        out += kind;
        done = i + 1;
    }
    // The tail after the last escape; a text with no special byte is copied whole here.
    out.append(gbk, done, gbk.size() - done);
}

// One GBK text as an escaped UTF-8 field, used for headings and for the fields of event lines.
std::string field(const std::string& gbk)
{
    std::string out;
    append_field(out, gbk);
    return out;
}

} // namespace

std::string escape_field(const std::string& utf8)
{
    std::string escaped;
    // The reserve is a lower bound: each escape adds one byte to the input's size.
    escaped.reserve(utf8.size());
    append_escaped(escaped, utf8);
    return escaped;
}

namespace
{

bool is_terminal(std::FILE* file)
{
    // A null FILE counts as not a terminal.
    return file && ::isatty(::fileno(file));
}

} // namespace

// The status line is drawn only outside events mode and only when err is a terminal.
// share_terminal means out and err are both terminals, so write_out must clear the status line
// before a row and redraw it afterwards.
cli_view::cli_view(cli_view_options options, run_guard* guard, std::FILE* out, std::FILE* err)
    : m_options(options), m_guard(guard), m_out(out), m_err(err),
      m_status_line(!options.events && is_terminal(err)),
      m_share_terminal(is_terminal(out) && is_terminal(err))
{
}

void cli_view::set_guard(run_guard* guard)
{
    std::lock_guard lock(m_mutex);
    m_guard = guard;
}

void cli_view::set_text(control_id box, std::string text)
{
    std::lock_guard lock(m_mutex);
    m_texts[box] = std::move(text);
}

void cli_view::set_ticked(control_id box, bool ticked)
{
    std::lock_guard lock(m_mutex);
    m_ticked[box] = ticked;
}

void cli_view::write_rows_to(list_writer* writer)
{
    std::lock_guard lock(m_mutex);
    m_writer = writer;
}

void cli_view::on_output_closed(std::function<void()> stop)
{
    std::lock_guard lock(m_mutex);
    m_on_output_closed = std::move(stop);
}

template <class F> bool cli_view::effect(F&& f)
{
    // The guard is copied under the lock, which is then released, so act runs without m_mutex held
    // and locked takes it again around f.
    run_guard* guard;
    {
        std::lock_guard lock(m_mutex);
        guard = m_guard;
    }
    auto locked = [&] {
        std::lock_guard lock(m_mutex);
        f();
    };
    // Without a guard, f always runs and ran stays true; with one, ran is what act returns.
    bool ran = true;
    if (guard)
        ran = guard->act(locked);
    else
        locked();

    std::function<void()> report;
    {
        std::lock_guard lock(m_mutex);
        // The check comes after f, so a write that has just failed is reported at once;
        // m_closed_reported makes the callback run only once.
        if (m_output_closed && !m_closed_reported) {
            m_closed_reported = true;
            report = m_on_output_closed;
        }
    }
    // The callback runs outside the lock, so it may take other locks or call back into the view.
    if (report)
        report();
    return ran;
}

void cli_view::finish()
{
    effect([this] {
        // A list that has columns but never printed a row still gets its heading line here;
        // print_heading_if_due does nothing if the headings are already out.
        if (m_set_up && !m_headings.empty())
            print_heading_if_due();
    });
    // The status line is the terminal's, not an effect of the run: it goes after a stop too,
    // leaving the terminal as it was before the run.
    std::lock_guard lock(m_mutex);
    // This step holds the lock directly rather than going through effect, so it is not subject to
    // the guard.
    if (m_status_shown) {
        clear_status();
        std::fflush(m_err);
    }
}

list_snapshot cli_view::list() const
{
    std::lock_guard lock(m_mutex);
    // This returns a copy. Rows are kept only with keep_list, so without it the snapshot has no
    // rows and export_final_list exports nothing.
    return list_snapshot{m_headings, m_rows};
}

std::string cli_view::caption(control_id label) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_captions.find(label);
    return found == m_captions.end() ? std::string() : found->second;
}

bool cli_view::output_closed() const
{
    std::lock_guard lock(m_mutex);
    return m_output_closed;
}

std::string cli_view::text(control_id box)
{
    std::lock_guard lock(m_mutex);
    auto found = m_texts.find(box);
    // A box never set reads as the empty string.
    return found == m_texts.end() ? std::string() : found->second;
}

bool cli_view::ticked(control_id box)
{
    std::lock_guard lock(m_mutex);
    auto found = m_ticked.find(box);
    // A box never set reads as not ticked.
    return found != m_ticked.end() && found->second;
}

void cli_view::set_enabled(control_id, bool) {}

void cli_view::set_focus(control_id) {}

void cli_view::fit_columns(list_id) {}

void cli_view::set_caption(control_id label, const std::string& text)
{
    effect([&] {
        // Every caption is stored, but only the hint and progress labels are shown: in events mode
        // as "hint" or "progress" followed by the text, otherwise by redrawing the status line.
        m_captions[label] = text;
        const char* kind = label == control_id::hint_label       ? "hint"
                           : label == control_id::progress_label ? "progress"
                                                                 : nullptr;
        if (!kind)
            return;
        if (m_options.events) {
            const std::string name = kind;
            write_event({&name, &text});
        } else if (m_status_line) {
            draw_status();
        }
    });
}

void cli_view::clear_list(list_id, bool remove_columns)
{
    effect([&] {
        // The printed flags and kept rows always go. The headings go only with remove_columns, and
        // then the heading line is armed to print again.
        m_set_up = true;
        m_printed.clear();
        m_rows.clear();
        if (remove_columns) {
            m_headings.clear();
            m_heading_printed = false;
        }
    });
}

void cli_view::add_column(list_id, const std::string& heading, int)
{
    effect([&] {
        m_set_up = true;
        m_headings.push_back(heading);
    });
}

int cli_view::append_row(list_id)
{
    int index = -1;
    effect([&] {
        // The index is the number of rows so far. Its flag starts at 0, meaning not printed, and
        // its kept row has one empty cell per heading.
        index = static_cast<int>(m_printed.size());
        m_printed.push_back(0);
        if (m_options.keep_list)
            m_rows.emplace_back(m_headings.size());
    });
    return index;
}

void cli_view::set_row(list_id, int row, const std::vector<std::string>& cells)
{
    effect([&] {
        // Rows outside those appended are ignored.
        if (row < 0 || static_cast<size_t>(row) >= m_printed.size())
            return;
        const auto index = static_cast<size_t>(row);
        if (m_options.keep_list) {
            auto& kept = m_rows[index];
            // The kept row grows to fit the cells but never shrinks; cells beyond those given keep
            // their earlier values.
            if (kept.size() < cells.size())
                kept.resize(cells.size());
            std::copy(cells.begin(), cells.end(), kept.begin());
        }
        // Only the first set_row of a row prints it; later calls update the kept copy alone.
        if (m_printed[index])
            return;
        m_printed[index] = 1;
        print_row(cells);
    });
}

void cli_view::append_rows(list_id, std::vector<std::vector<std::string>> rows)
{
    effect([&] {
        // A batch is one write: a filter's rows need not reach the reader one by one.
        std::string block;
        for (auto& cells : rows) {
            // Batch rows count as printed at once. cells are moved into m_rows only after the line
            // and the writer have used them.
            m_printed.push_back(1);
            // Lines are joined by newlines; write_out adds the last one.
            if (!block.empty())
                block += '\n';
            append_row_line(block, cells);
            if (m_writer)
                m_writer->add_row(m_headings, cells);
            if (m_options.keep_list)
                m_rows.push_back(std::move(cells));
        }
        if (!rows.empty()) {
            print_heading_if_due();
            write_out(block);
        }
    });
}

void cli_view::message(const std::string& text, const std::string& caption)
{
    effect([&] {
        if (m_options.events) {
            const std::string name = "message";
            write_event({&name, &caption, &text});
            return;
        }
        // The status line is cleared before the plain line and drawn again after it, so the two do
        // not share a line on the terminal.
        clear_status();
        std::fprintf(m_err, "%s: %s\n", gbk_to_utf8(caption).c_str(), gbk_to_utf8(text).c_str());
        std::fflush(m_err);
        if (m_status_line)
            draw_status();
    });
}

void cli_view::browse(const std::string& url)
{
    effect([&] {
        if (m_options.events) {
            const std::string name = "browse";
            write_event({&name, &url});
            return;
        }
        clear_status();
        std::fprintf(m_err, "browse: %s\n", gbk_to_utf8(url).c_str());
        std::fflush(m_err);
        if (m_status_line)
            draw_status();
    });
}

void cli_view::report_reason(reason_code code, const std::string& text, const std::string& address)
{
    effect([&] {
        const std::string name = reason_name(code);
        if (m_options.events) {
            const std::string kind = "reason";
            write_event({&kind, &name, &text});
            return;
        }
        clear_status();
        std::string line = "reason: " + name + " " + gbk_to_utf8(text);
        // The address appears only in the plain line; the event line carries the reason's name and
        // text alone.
        if (!address.empty())
            line += " (" + gbk_to_utf8(address) + ")";
        std::fprintf(m_err, "%s\n", line.c_str());
        std::fflush(m_err);
        if (m_status_line)
            draw_status();
    });
}

void cli_view::report_progress(const run_progress& progress)
{
    effect([&] {
        // Once any progress is reported, progress_text replaces the hint and progress captions in
        // the status line for good.
        m_has_progress = true;
        m_progress = progress;
        if (!m_options.events && m_status_line)
            draw_status();
    });
}

void cli_view::print_heading_if_due()
{
    // Printed once per set of columns; clear_list with remove_columns arms it again.
    if (m_heading_printed)
        return;
    m_heading_printed = true;
    std::string line;
    for (size_t c = 0; c < m_headings.size(); ++c) {
        if (c > 0)
            line += '\t';
        line += field(m_headings[c]);
    }
    write_out(line);
}

void cli_view::append_row_line(std::string& line, const std::vector<std::string>& cells) const
{
    // As many fields as headings, so every line of the table has the same shape.
    const size_t count = std::max(cells.size(), m_headings.size());
    for (size_t c = 0; c < count; ++c) {
        if (c > 0)
            line += '\t';
        if (c < cells.size())
            append_field(line, cells[c]);
    }
}

void cli_view::print_row(const std::vector<std::string>& cells)
{
    print_heading_if_due();
    std::string line;
    append_row_line(line, cells);
    write_out(line);
}

void cli_view::write_out(const std::string& utf8_line)
{
    // After one failed write, every later row line is dropped; event lines are unaffected because
    // they go to err.
    if (m_output_closed)
        return;
    const bool redraw = m_share_terminal && m_status_shown;
    if (redraw)
        clear_status();
    std::fwrite(utf8_line.data(), 1, utf8_line.size(), m_out);
    std::fputc('\n', m_out);
    // A failed flush or the stream's error flag is what marks the output as closed.
    if (std::fflush(m_out) != 0 || std::ferror(m_out))
        m_output_closed = true;
    if (redraw)
        draw_status();
}

void cli_view::write_event(std::initializer_list<const std::string*> fields)
{
    std::string line;
    bool first = true;
    for (const std::string* f : fields) {
        if (!first)
            line += '\t';
        // The kind of event is ASCII; the rest is GBK text of the run.
        line += first ? *f : field(*f);
        first = false;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), m_err);
    std::fflush(m_err);
}

void cli_view::clear_status()
{
    if (!m_status_shown)
        return;
    // Carriage return goes back to column 0 and ESC [K erases to the end of the line.
    std::fputs("\r\033[K", m_err);
    m_status_shown = false;
}

void cli_view::draw_status()
{
    std::string status = "\r\033[K";
    if (m_has_progress) {
        status += gbk_to_utf8(progress_text(m_progress));
    } else {
        // operator[] inserts an empty caption for a label never set, so a missing hint shows as
        // nothing.
        status += gbk_to_utf8(m_captions[control_id::hint_label]);
        const std::string progress = gbk_to_utf8(m_captions[control_id::progress_label]);
        if (!progress.empty())
            status += "  " + progress;
    }
    std::fputs(status.c_str(), m_err);
    std::fflush(m_err);
    m_status_shown = true;
}

int export_final_list(cli_view& view, const std::filesystem::path& file,
                      const std::filesystem::path& home, const std::string& kind)
{
    const list_snapshot list = view.list();
    // An empty list gives status 0 and no file is written.
    if (list.rows.empty())
        return 0;
    const export_result result = export_list(list, file, export_type_for(file));
    if (result.ok)
        return 0;
    const std::string address = utf8_to_gbk_text(file.string());
    // On failure the reason goes through the view, as an event or a plain line, and into the
    // reason log when home is not empty. It is also printed to stderr, and the status is 1.
    view.report_reason(reason_code::export_failed, result.message, address);
    if (!home.empty())
        reason_log(reason_log_file(home))
            .write({reason_code::export_failed, kind, {}, {}, address, result.message});
    std::fprintf(stderr, "ciku-cli: %s\n", gbk_to_utf8(result.message).c_str());
    return 1;
}

} // namespace ciku::cli
