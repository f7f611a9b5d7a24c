// The shared text helpers over GBK byte strings: boundary-aware searching, the marker cuts,
// address hosts, number texts and the text-file writer.
//
// A byte 0x81-0xFE opens a two-byte character and takes the next byte as its trail, whatever
// that byte is. Every routine here is a pure function of its arguments (the file writer apart,
// which touches only its own file) and may be called from any thread.
#include "text/gbk_text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "text/charset.h"

namespace ciku
{
namespace
{

constexpr bool is_letter(unsigned char c)
{
    return ascii_fold(c) >= 'a' && ascii_fold(c) <= 'z';
}

// Tells whether positions of one text begin a character. Positions must be asked in rising
// order; each answer costs only the bytes since the previous one, so a whole page is
// walked once however many candidates a search finds in it.
class boundary_walker
{
public:
    explicit boundary_walker(std::string_view text) : m_text(text) {}

    bool begins_character(size_t pos)
    {
        // A byte outside the lead range always ends a character (it is a one-byte character or
        // a trail), so the character boundaries before pos are fixed by the lead-range bytes
        // that run up to pos: pos begins a character when their count is even.
        size_t run_start = pos;
        while (run_start > m_known &&
               is_gbk_lead(static_cast<unsigned char>(m_text[run_start - 1])))
            --run_start;
        bool boundary = (pos - run_start) % 2 == 0;
        m_known = boundary ? pos : pos + 1;
        return boundary;
    }

private:
    std::string_view m_text;
    size_t m_known = 0; // a position known to begin a character
};

// Compares needle with text at pos, folding ASCII letters only where the needle holds a
// one-byte character; both bytes of a two-byte character must be equal.
bool equal_at(std::string_view text, size_t pos, std::string_view needle, bool ignore_case)
{
    if (!ignore_case)
        return text.compare(pos, needle.size(), needle) == 0;
    const auto* t = reinterpret_cast<const unsigned char*>(text.data() + pos);
    const auto* n = reinterpret_cast<const unsigned char*>(needle.data());
    for (size_t i = 0; i < needle.size(); ++i) {
        if (is_gbk_lead(n[i])) {
            if (t[i] != n[i])
                return false;
            if (++i < needle.size() && t[i] != n[i])
                return false;
        } else if (ascii_fold(t[i]) != ascii_fold(n[i])) {
            return false;
        }
    }
    return true;
}

// Byte positions at or after from where needle may begin, in rising order, ignoring character
// boundaries. Case-folded candidates are found through a byte of the needle that has no case
// (memchr), or through its first letter in both cases.
class candidate_finder
{
public:
    candidate_finder(std::string_view text, std::string_view needle, bool ignore_case)
        : m_text(text), m_needle(needle), m_ignore_case(ignore_case)
    {
        if (m_ignore_case) {
            auto it = std::find_if(needle.begin(), needle.end(), [](char c) {
                return !is_letter(static_cast<unsigned char>(c));
            });
            m_anchor = static_cast<size_t>(it - needle.begin());
        }
    }

    size_t next(size_t from) const
    {
        if (m_needle.size() > m_text.size() || from > m_text.size() - m_needle.size())
            return text_npos;
        if (!m_ignore_case)
            return m_text.find(m_needle, from);
        const size_t last = m_text.size() - m_needle.size();
        if (m_anchor < m_needle.size()) {
            const char anchor = m_needle[m_anchor];
            for (size_t pos = from; pos <= last;) {
                const void* hit =
                    std::memchr(m_text.data() + pos + m_anchor, anchor, last - pos + 1);
                if (!hit)
                    return text_npos;
                pos = static_cast<size_t>(static_cast<const char*>(hit) - m_text.data()) - m_anchor;
                if (equal_at(m_text, pos, m_needle, true))
                    return pos;
                ++pos;
            }
            return text_npos;
        }
        const unsigned char first = ascii_fold(static_cast<unsigned char>(m_needle[0]));
        for (size_t pos = from; pos <= last; ++pos) {
            if (ascii_fold(static_cast<unsigned char>(m_text[pos])) == first &&
                equal_at(m_text, pos, m_needle, true))
                return pos;
        }
        return text_npos;
    }

private:
    std::string_view m_text;
    std::string_view m_needle;
    bool m_ignore_case;
    size_t m_anchor = 0; // index of a needle byte without case; needle size when all letters
};

size_t find_from(std::string_view text, std::string_view needle, size_t from, bool ignore_case,
                 boundary_walker& walker)
{
    if (from > text.size())
        return text_npos;
    if (needle.empty())
        return from;
    candidate_finder finder(text, needle, ignore_case);
    for (size_t pos = finder.next(from); pos != text_npos; pos = finder.next(pos + 1)) {
        if (walker.begins_character(pos))
            return pos;
    }
    return text_npos;
}

bool write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool write_with_line_end(int fd, std::string_view text)
{
    return write_all(fd, text) && write_all(fd, "\r\n");
}

// A name beside the target that no other writer in this or another process picks.
std::filesystem::path temporary_beside(const std::filesystem::path& target)
{
    static std::atomic<unsigned> counter{0};
    std::string name = ".ciku-" + std::to_string(::getpid()) + "-" +
                       std::to_string(counter.fetch_add(1, std::memory_order_relaxed)) + ".tmp";
    return target.parent_path() / name;
}

bool replace_file(const std::filesystem::path& path, std::string_view text)
{
    // The text goes to a new file that is renamed over the target only when it is complete, so
    // a crash leaves either the old file or the new one, never a part of the new one.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::filesystem::path temp = temporary_beside(path);
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        bool written = write_with_line_end(fd, text);
        written = (::close(fd) == 0) && written;
        std::error_code ec;
        if (written)
            std::filesystem::rename(temp, path, ec);
        if (!written || ec) {
            std::filesystem::remove(temp, ec);
            return false;
        }
        return true;
    }
    return false;
}

bool append_to_file(const std::filesystem::path& path, std::string_view text)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    // Exclusive access: a file another writer holds counts as one that cannot be opened.
    bool written = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && write_with_line_end(fd, text);
    written = (::close(fd) == 0) && written;
    return written;
}

} // namespace

size_t gbk_find(std::string_view text, std::string_view needle, size_t from, bool ignore_case)
{
    boundary_walker walker(text);
    return find_from(text, needle, from, ignore_case, walker);
}

size_t gbk_rfind(std::string_view text, std::string_view needle)
{
    if (needle.size() > text.size())
        return text_npos;
    if (needle.empty())
        return text.size();
    boundary_walker walker(text);
    size_t last = text_npos;
    for (size_t pos = find_from(text, needle, 0, false, walker); pos != text_npos;
         pos = find_from(text, needle, pos + 1, false, walker))
        last = pos;
    return last;
}

bool gbk_contains(std::string_view text, std::string_view needle, bool ignore_case)
{
    return gbk_find(text, needle, 0, ignore_case) != text_npos;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to)
{
    if (from.empty())
        return std::string(text);
    std::string out;
    boundary_walker walker(text);
    size_t done = 0;
    for (size_t pos = find_from(text, from, 0, false, walker); pos != text_npos;
         pos = find_from(text, from, done, false, walker)) {
        if (out.empty())
            out.reserve(text.size());
        out.append(text, done, pos - done).append(to);
        done = pos + from.size();
    }
    if (done == 0)
        return std::string(text);
    out.append(text, done);
    return out;
}

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (is_gbk_lead(c))
            ++i; // the trail byte belongs to a Chinese character and keeps its value
        else
            out[i] = static_cast<char>(ascii_fold(c));
    }
    return out;
}

std::string text_between(std::string_view text, std::string_view start, std::string_view end)
{
    boundary_walker walker(text);
    const size_t start_pos = find_from(text, start, 0, false, walker);
    if (start_pos == text_npos)
        return {};
    const size_t end_pos = find_from(text, end, start_pos, false, walker);
    const size_t content = start_pos + start.size();
    if (end_pos == text_npos || end_pos < content)
        return {};
    return std::string(text.substr(content, end_pos - content));
}

std::string text_after(std::string_view text, std::string_view marker)
{
    const size_t pos = gbk_find(text, marker);
    if (pos == text_npos)
        return {};
    return std::string(text.substr(pos + marker.size()));
}

std::string text_between_ci(std::string_view text, std::string_view start, std::string_view end,
                            int64_t start_position, bool case_sensitive)
{
    const std::string& quote_word = CIKU_GBK("#引号");
    const std::string start_marker = replace_all(start, quote_word, "\"");
    const std::string end_marker = replace_all(end, quote_word, "\"");
    const bool ignore_case = !case_sensitive;

    const size_t from = start_position > 1 ? static_cast<size_t>(start_position - 1) : 0;
    boundary_walker walker(text);
    const size_t start_pos = find_from(text, start_marker, from, ignore_case, walker);
    if (start_pos == text_npos)
        return {};
    const size_t content = start_pos + start_marker.size();
    const size_t end_pos = find_from(text, end_marker, content, ignore_case, walker);
    if (end_pos == text_npos)
        return {};
    return std::string(text.substr(content, end_pos - content));
}

std::string url_host(std::string_view url, bool root_only, bool keep_port)
{
    std::string address = ascii_lower(url);
    if (address.empty() || address.back() != '/')
        address += '/';

    std::string_view rest;
    constexpr std::string_view https = "https://";
    constexpr std::string_view http = "http://";
    if (address.starts_with(https)) {
        rest = std::string_view(address).substr(https.size());
    } else {
        size_t scheme = address.find(http);
        if (scheme == std::string::npos) {
            address.insert(0, http);
            scheme = 0;
        }
        rest = std::string_view(address).substr(scheme + http.size());
    }
    std::string_view host = rest.substr(0, rest.find('/'));

    if (root_only) {
        const size_t last_dot = host.rfind('.');
        if (last_dot != std::string_view::npos && last_dot > 0) {
            const size_t previous_dot = host.rfind('.', last_dot - 1);
            if (previous_dot != std::string_view::npos)
                host.remove_prefix(previous_dot + 1);
        }
    }
    if (!keep_port)
        host = host.substr(0, host.find(':'));
    return std::string(host);
}

std::string percent_text(int64_t a, int64_t b)
{
    // A share of nothing is no progress; dividing would write "inf" or "nan" into the label.
    if (b == 0)
        return "0%";
    const double share = static_cast<double>(a) / static_cast<double>(b);
    const double rounded = std::round(share * 10000.0) / 10000.0;
    return number_text(rounded * 100.0) + "%";
}

std::string number_text(int64_t value)
{
    return std::to_string(value);
}

std::string number_text(double value)
{
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%.13g", value);
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

int64_t text_to_int(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';

    // Accumulate towards the sign's side so that the smallest value is reachable too.
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (negative) {
            if (value < (min + digit) / 10)
                return min;
            value = value * 10 - digit;
        } else {
            if (value > (max - digit) / 10)
                return max;
            value = value * 10 + digit;
        }
    }
    return value;
}

std::string strip_blanks(std::string_view text)
{
    size_t begin = 0;
    size_t end = 0; // end of the last character that is not a blank
    bool leading = true;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t width = is_gbk_lead(c) && i + 1 < text.size() ? 2 : 1;
        const bool blank = c == ' ' || (width == 2 && c == 0xA1 &&
                                        static_cast<unsigned char>(text[i + 1]) == 0xA1);
        if (!blank) {
            if (leading)
                begin = i;
            leading = false;
            end = i + width;
        }
        i += width;
    }
    if (leading)
        return {};
    return std::string(text.substr(begin, end - begin));
}

bool write_text_file(const std::filesystem::path& path, std::string_view text, bool keep)
{
    if (path.empty())
        return false;
    try {
        return keep ? append_to_file(path, text) : replace_file(path, text);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace ciku
